/*
 * Checks only that tweaks/tweaks.h compiles and the test program links.
 */
#include <gtest/gtest.h>

#include "tweaks/tweaks.h"

TEST(TweaksLibrary, Links) { SUCCEED(); }
