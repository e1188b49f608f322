// The WinHTTP implementation of the HTTP interface on Wine's real calls, held to the same
// expectations as the libcurl one.
#include <windows.h>

#include "platform/net/http_contract.hpp"
