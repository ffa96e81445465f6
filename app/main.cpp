/*
 * Hands control to launchApp, which ends the process itself.
 */
#include "app/launch_app.hpp"

int main() { tolvara::launchApp(); }
