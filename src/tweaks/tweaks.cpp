#include "tweaks/tweaks.h"
