#include "enforcement/removal_worker.hpp"

#include <algorithm>

#include "enforcement/removal_state.hpp"
#include "enforcement/support.hpp"

namespace bc {
namespace {

using Lines = std::vector<std::string>;

removalTarget target(std::string browser, std::string id, std::string name = "") {
  removalTarget t;
  t.ext.Browser = std::move(browser);
  t.ext.ExtID = std::move(id);
  t.ext.Name = std::move(name);
  t.blocked.ExtID = t.ext.ExtID;
  return t;
}

class RemovalWorker : public test::EnforcementTest {};

TEST_F(RemovalWorker, EachBrowserIsClosedCleanedAndStartedAgainAndEveryOutcomeReported) {
  removalInProgress.insert("safari.ext");
  removalInProgress.insert("edge-ext");
  runRemovalBatch({target("Safari", "safari.ext"), target("Edge", "edge-ext", "Edge Thing")}, {}, false, {});

  Lines lines = logLines();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("Quitting browser: Edge"), at("Registry: blocked edge-ext for Edge"));
  EXPECT_LT(at("Registry: blocked edge-ext for Edge"),
            at("Extension folder not found for Edge Thing — registry block applied"));
  EXPECT_LT(at("Extension folder not found for Edge Thing — registry block applied"), at("Relaunching browser: Edge"));
  EXPECT_LT(at("Remove error for safari.ext: could not find .appex path for safari.ext"), std::ssize(lines))
      << "a failed removal is logged by the extension's ID when it has no name";

  Lines posts = server.posts();
  ASSERT_EQ(posts.size(), 2u);
  std::sort(posts.begin(), posts.end(), [](const std::string& a, const std::string& b) {
    return a.find("safari.ext") != std::string::npos && b.find("safari.ext") == std::string::npos;
  });
  EXPECT_NE(posts[0].find(R"("ext_id":"safari.ext","ext_name":"","hostname":"","status":"failed")"), std::string::npos)
      << posts[0];
  EXPECT_NE(posts[1].find(R"("ext_id":"edge-ext","ext_name":"Edge Thing","hostname":"","status":"removed")"),
            std::string::npos)
      << posts[1];
  EXPECT_FALSE(removalInProgress.contains("safari.ext"));
  EXPECT_FALSE(removalInProgress.contains("edge-ext"));

  Lines calls = programs.lines();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("taskkill"); }),
            1)
      << "Safari has no Windows process to close";
  EXPECT_EQ(clock.sleeps().front(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace bc
