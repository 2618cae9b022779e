#pragma once

// What a screen gives the widgets it builds: the services they use, taken
// from the context, and the navigation they ask for with their signals. The
// widgets know neither the context nor the root window; only the screens
// (and the tests standing in for them) wire them up here.

#include "widgets/custom_app_bar.h"
#include "widgets/sectioned_question_grid.h"
#include "widgets/video_player_section.h"

class AppContext;

VideoPlayerServices videoPlayerServices(AppContext &context);
QuestionGridServices questionGridServices(AppContext &context);
CustomAppBar::Services appBarServices(AppContext &context);
