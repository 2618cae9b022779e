// A widget as it should be: services and models only (never compiled).
#include "services/video_service.h"
#include "widgets/spinner.h"
// "app/virelo_app.h" named in a comment is no include.
