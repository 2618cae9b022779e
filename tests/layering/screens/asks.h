// A screen as it should be: widgets, services and models only, and signals
// for where it wants to go (never compiled).
#include "screens/screen_host.h"
#include "services/app_context.h"
#include "widgets/spinner.h"
// "app/navigator.h" named in a comment is no include.
