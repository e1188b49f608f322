// The service control manager and event log calls on Wine's real ones: a registration as the
// service manager keeps it, read back with the plain Win32 queries, and its removal.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/service/service_control.hpp"
#include "platform/service/service_handle_win.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// The configuration the service manager holds for `name`, read without the layer under test.
struct Stored {
  // The zeros stay in place when the service can't be opened, and the type and start comparisons
  // in the test then fail on a known value.
  DWORD type = 0, start = 0, errorControl = 0;
  std::string binaryPath, displayName, account, description;
};

// Reads in two rounds, the main configuration and then the description, because Windows serves
// them through different calls. The checks are EXPECT rather than ASSERT because an ASSERT can't
// return from a function that yields a value; hence the plain early return below.
Stored query(const std::string& name) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  EXPECT_TRUE(manager.valid());
  ServiceHandle service(OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_QUERY_CONFIG));
  EXPECT_TRUE(service.valid());
  Stored s;
  if (!service.valid()) return s;
  DWORD size = 0;
  // Called with no buffer, this only reports in `size` how many bytes are needed. The strings that
  // `config` points to lie in that same block behind the struct, so sizeof alone would be too
  // small.
  QueryServiceConfigW(service.get(), nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.get());
  EXPECT_TRUE(QueryServiceConfigW(service.get(), config, size, &size));
  // Replaces the whole struct and leaves `description` empty, so it has to come before the
  // description is read. The pointers lead into `buf` and are turned into strings while it is
  // alive. The account pointer may be null, which becomes empty text.
  s = {config->dwServiceType,         config->dwStartType,
       config->dwErrorControl,        narrow(config->lpBinaryPathName),
       narrow(config->lpDisplayName), narrow(config->lpServiceStartName ? config->lpServiceStartName : L"")};
  size = 0;
  // The same two steps again: ask for the size, then fill a block of that size.
  QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> desc(new unsigned char[size]);
  auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(desc.get());
  EXPECT_TRUE(QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, desc.get(), size, &size));
  // Windows gives a null pointer for a service without a description; the field then stays empty.
  if (d->lpDescription) s.description = narrow(d->lpDescription);
  return s;
}

TEST(WinServiceControl, RegistersDescribesAndRemovesAService) {
  // The process ID keeps the names of test runs going on side by side apart.
  std::string name = "BcTestService" + std::to_string(GetCurrentProcessId());
  auto manager = serviceControl().connect(kManagerAllAccess);
  ASSERT_TRUE(manager.ok()) << manager.error().message();

  // The binary path holds spaces, so it carries its own quotes; the check against the stored path
  // below shows that they survive registration.
  ServiceConfig config{name,
                       "Bc Test Service",
                       kServiceWin32OwnProcess,
                       kServiceAutoStart,
                       kServiceErrorNormal,
                       "\"C:\\Program Files\\Bc Test\\bc test.exe\"",
                       kServiceAllAccess};
  {
    // The block drops this service object before the later steps. Windows only marks a service for
    // deletion while handles to it are open, so one kept here could hold up the removal checked at
    // the end.
    auto created = (*manager)->create(config);
    ASSERT_TRUE(created.ok()) << created.error().message();
    // The "ä" is two bytes in UTF-8 and one unit in UTF-16, so reading the same text back shows
    // that the conversion works in both directions.
    EXPECT_TRUE((*created)->setDescription("Läuft: a description").ok());
    // Wine accepts the failure actions without keeping them.
    FailureActions actions{86400, {{kActionRestart, 5000}, {kActionRestart, 10000}, {kActionRestart, 30000}}};
    EXPECT_TRUE((*created)->setFailureActions(actions).ok());

    // The name is taken by now, so a second registration has to fail and say why.
    auto again = (*manager)->create(config);
    ASSERT_FALSE(again.ok());
    EXPECT_FALSE(again.error().message().empty());
  }

  Stored s = query(name);
  EXPECT_EQ(s.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(s.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(s.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(s.binaryPath, config.binaryPath);
  EXPECT_EQ(s.displayName, "Bc Test Service");
  // The configuration above names no account; LocalSystem is what Windows fills in for a service
  // created without one.
  EXPECT_EQ(s.account, "LocalSystem");
  EXPECT_EQ(s.description, "Läuft: a description");

  {
    // Opened anew by name, and again in a block of its own, so that this object too is gone before
    // the last open.
    auto opened = (*manager)->open(name, kServiceAllAccess);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    // Never started: the stop request fails, with the system's words.
    auto stop = (*opened)->control(kControlStop);
    ASSERT_FALSE(stop.ok());
    EXPECT_FALSE(stop.error().message().empty());
    EXPECT_TRUE((*opened)->remove().ok());
  }
  auto gone = (*manager)->open(name, kServiceAllAccess);
  ASSERT_FALSE(gone.ok());
  // Comparing the text with that of this one error code shows that the open failed because the
  // service is gone, not for lack of rights or another reason.
  EXPECT_EQ(gone.error().message(), systemMessage(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(WinServiceControl, EventSourceAndProcessFacts) {
  auto source = serviceControl().registerEventSource("BcTestSource");
  ASSERT_TRUE(source.ok()) << source.error().message();
  EXPECT_TRUE((*source)->report(kEventInformation, 0, 1, "Brindlecap test event").ok());

  // A test run from a console was not started by the service control manager.
  EXPECT_FALSE(serviceControl().startedByServiceManager());
  wchar_t self[MAX_PATH];
  // A null module means the running test program itself. `n` counts the characters without the
  // terminator, so the comparison below covers the path alone.
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto exe = serviceControl().executablePath();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_EQ(exe->wstring(), std::wstring(self, n));
}

}  // namespace
}  // namespace bc::platform
