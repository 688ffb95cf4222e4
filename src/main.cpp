#include "main_ui.h"

int main() { return main_ui::run(); }
