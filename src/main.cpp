// Entry of the program.
#include "app/app.h"

int main(int argc, char** argv) { return quorvant::app::run_app(argc, argv); }
