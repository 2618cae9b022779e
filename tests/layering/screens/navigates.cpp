// A screen as it must not be written: the check of screen includes must name
// both app/ lines below (this file is never compiled).
#include "screens/home_screen.h"
#include "widgets/spinner.h"
#include "app/virelo_app.h"
# include <app/navigator.h>
