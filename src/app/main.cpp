#include "app/server_main.h"

int main() { return tovira::app::run(); }
