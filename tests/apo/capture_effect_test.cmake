# The capture-side tests create the stand-in inner effects: the stand-in DLL
# goes next to them, and each registers it in the test prefix.
foreach(t apo_capture_effect_test apo_capture_settings_test)
  if(TARGET ${t} AND COMMAND vl_copy_standin_effects)
    vl_copy_standin_effects(${t})
  endif()
endforeach()
