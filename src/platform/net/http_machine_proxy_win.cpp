#include "platform/net/http_machine_proxy_win.hpp"

#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// WinHTTP hands these strings over to be freed with GlobalFree.
struct GlobalText {
  wchar_t* text = nullptr;
  ~GlobalText() {
    if (text) GlobalFree(text);
  }
  std::wstring value() const { return text ? std::wstring(text) : std::wstring(); }
};

// A synchronous session for running a PAC, kept for the process so WinHTTP caches the script.
// Its own timers bound fetching the script.
HINTERNET pacSession() {
  static HINTERNET session = [] {
    HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (s) WinHttpSetTimeouts(s, 5000, 5000, 5000, 5000);
    return s;
  }();
  return session;
}

}  // namespace

MachineProxy machineProxyFor(const Url& url) {
  WINHTTP_PROXY_INFO machine{};
  if (WinHttpGetDefaultProxyConfiguration(&machine)) {
    GlobalText proxy{machine.lpszProxy}, bypass{machine.lpszProxyBypass};
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.value().empty())
      return {ProxySource::MachineSetting, false, proxy.value(), bypass.value()};
  }

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  GlobalText pac{ie.lpszAutoConfigUrl}, ieProxy{ie.lpszProxy}, ieBypass{ie.lpszProxyBypass};
  if (pac.value().empty() || !pacSession()) return {};

  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = pac.text;
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO answer{};
  std::wstring target = widen(url.text);
  if (!WinHttpGetProxyForUrl(pacSession(), target.c_str(), &options, &answer)) return {};
  GlobalText proxy{answer.lpszProxy}, bypass{answer.lpszProxyBypass};
  if (answer.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.value().empty())
    return {ProxySource::ConfiguredPac, false, proxy.value(), bypass.value()};
  return {ProxySource::ConfiguredPac, true, {}, {}};
}

}  // namespace bc::platform
