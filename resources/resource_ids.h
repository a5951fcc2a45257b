/* Resource identifiers of VRAPO.dll, shared by the resource script and the COM server. */
#pragma once

#define IDR_VORLANE_APO_APPID 101 /* REGISTRY: the AppID keys */
#define IDR_VORLANE_APO_GFX 110   /* REGISTRY: the render-side class keys */
#define IDR_VORLANE_APO_LFX 111   /* REGISTRY: the capture-side class keys */
#define IDR_VORLANE_APO_TYPELIB 1 /* TYPELIB: VorlaneAPODlllib */
