/*
 * Enters the library's `run` and exits with status 0 when it returns.
 */
#include "lib/startup.h"

int main() { zidivar_lib::run(); }
