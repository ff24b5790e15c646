/*
 * Runs the application and returns its result as the exit status.
 */
#include "app/run.hpp"

int main() { return vt::app::run(); }
