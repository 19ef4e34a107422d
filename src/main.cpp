// Entry of the program.
#include "shell/app.h"

int main(int argc, char** argv) { return quorvant::shell::run_app(argc, argv); }
