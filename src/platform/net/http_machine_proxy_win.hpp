#pragma once
// The proxy the machine's own settings give a request that the environment names none for.
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/net/http_proxy.hpp"
#include "platform/net/http_url.hpp"

namespace bc::platform {

struct MachineProxy {
  ProxySource source = ProxySource::Discovered;
  bool direct = false;  // the PAC said DIRECT
  std::wstring proxy;   // WinHTTP's list form, for a named proxy
  std::wstring bypass;
};

// In this order: WinHTTP's own setting (WinHttpGetDefaultProxyConfiguration), then the PAC of the
// auto-config URL set in the account's Internet settings (WinHttpGetIEProxyConfigForCurrentUser,
// run by WinHttpGetProxyForUrl with that URL alone, never with auto-detection); else Discovered:
// the session takes WinHTTP's automatic proxy, whatever it finds (WPAD included).
MachineProxy machineProxyFor(const Url& url);

}  // namespace bc::platform
