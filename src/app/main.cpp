/*
 * Attaches the parent console before run() checks whether standard output works.
 */
#include "app/server_main.h"
#include "platform/console.h"

int main() {
  tovira::platform::attachParentConsole();
  return tovira::app::run();
}
