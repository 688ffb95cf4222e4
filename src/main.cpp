/*
 * Hands the command line's arguments to main_ui::run and returns its exit status.
 */
#include "core/platform.h"
#include "main_ui.h"

int main(int argc, char** argv) { return main_ui::run(platform::program_arguments(argc, argv)); }
