#include "agent/entry.hpp"
#include "platform/host.hpp"

int main(int argc, char** argv) { return bc::runEntryPoint(bc::platform::commandLine(argc, argv)); }
