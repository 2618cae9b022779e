// A widget as it must not be written: the check of widget includes must name
// both lines below (this file is never compiled).
#include "widgets/icons.h"
#include "app/virelo_app.h"
#  include <screens/home_screen.h>
