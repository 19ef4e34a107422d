// Entry of the program.
#include "app/app.h"

int main() { quorvant::app::run_app(); }
