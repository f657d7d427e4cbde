// Tests of the account-service client: the offline login, refusals with their texts, the access
// token, the settings, Close, and that no secret ever reaches the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "marlo/velmor_id.h"
#include "structlog/structlog.h"

namespace {

constexpr char kSecret[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr char kPassword[] = "pa55-w0rd-never-logged";

// Captures the log and makes a root-like logger carrying the unemitted field the caller adds.
class VelmorIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("BEXASDK2_ACCOUNT_SERVICE_URL");
    unsetenv("BEXASDK2_CLIENT_SECRET");
    saved_ = structlog::g_structlog_out_stream;
    structlog::SetOutput(&log_);
    logger_.With("bexasdk2", "");
  }
  void TearDown() override {
    structlog::SetOutput(saved_);
    unsetenv("BEXASDK2_ACCOUNT_SERVICE_URL");
    unsetenv("BEXASDK2_CLIENT_SECRET");
  }
  std::shared_ptr<marlo::VelmorId> Make() {
    return marlo::VelmorId::Create(logger_, "xbnrdh_nroi", kSecret, "", {});
  }

  std::ostringstream log_;
  std::ostream* saved_ = nullptr;
  structlog::Logger logger_{&structlog::g_structlog_lock, &structlog::g_structlog_out_stream,
                            &structlog::g_structlog_out_level};
};

TEST_F(VelmorIdTest, OfflineAcceptsAnyNonEmptyUserAndIssuesARandomToken) {
  auto client = Make();
  std::string error;
  ASSERT_TRUE(client->Login("alice", kPassword, error, ""));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(client->GetUserName(), "alice");
  const std::string token = client->GetAccessToken();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::set<std::string> tokens{token};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Make()->Login("alice", kPassword, error, ""));
  }
  auto other = Make();
  ASSERT_TRUE(other->Login("bob", "x", error, ""));
  tokens.insert(other->GetAccessToken());
  EXPECT_EQ(tokens.size(), 2u);

  const std::string text = log_.str();
  EXPECT_NE(text.find("offline"), std::string::npos);
  // The caller's pending field goes out with the client's records, through a Clone.
  EXPECT_NE(text.find("\"bexasdk2\":\"\""), std::string::npos);
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  EXPECT_EQ(text.find(token), std::string::npos);
}

TEST_F(VelmorIdTest, EmptyCredentialsAreRefusedWithAText) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"", kPassword}, {"alice", ""}, {"", ""}};
  for (const Case& c : cases) {
    auto client = Make();
    std::string error;
    EXPECT_FALSE(client->Login(c.user, c.password, error, "")) << c.user;
    EXPECT_EQ(error, "用户名和密码不能为空.") << c.user;
    EXPECT_TRUE(client->GetAccessToken().empty());
    EXPECT_TRUE(client->GetUserName().empty());
  }
  EXPECT_EQ(log_.str().find(kPassword), std::string::npos);
}

TEST_F(VelmorIdTest, AConfiguredServiceAddressIsRefusedInThisBuild) {
  setenv("BEXASDK2_ACCOUNT_SERVICE_URL", "https://127.0.0.1:9/auth", 1);
  setenv("BEXASDK2_CLIENT_SECRET", "secret-from-the-environment", 1);
  auto client = Make();
  std::string error;
  EXPECT_FALSE(client->Login("alice", kPassword, error, ""));
  EXPECT_NE(error.find("BEXASDK2_ACCOUNT_SERVICE_URL"), std::string::npos);
  EXPECT_TRUE(client->GetAccessToken().empty());
  const std::string text = log_.str();
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find("secret-from-the-environment"), std::string::npos);
}

TEST_F(VelmorIdTest, AServiceAddressIsLoggedWithoutItsUserInformation) {
  // The address as set, and as the log shows it.
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"https://user:pa55@127.0.0.1:9/auth", "https://127.0.0.1:9/auth"},
      {"https://user@127.0.0.1/", "https://127.0.0.1/"},
      {"https://us%40er:p@55@[::1]:9/a@b?c=@d", "https://[::1]:9/a@b?c=@d"},
      {"https://127.0.0.1:9/auth?next=a@b", "https://127.0.0.1:9/auth?next=a@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    log_.str("");
    setenv("BEXASDK2_ACCOUNT_SERVICE_URL", c.given, 1);
    Make();
    const std::string text = log_.str();
    EXPECT_NE(text.find(std::string("\"service_url\":\"") + c.shown + "\""), std::string::npos)
        << text;
    EXPECT_EQ(text.find("user"), std::string::npos);
    EXPECT_EQ(text.find("p@55"), std::string::npos);
    EXPECT_EQ(text.find("pa55"), std::string::npos);
  }
}

TEST_F(VelmorIdTest, CloseIsRepeatableAndEndsTheSession) {
  auto client = Make();
  std::string error;
  ASSERT_TRUE(client->Login("alice", kPassword, error, ""));
  client->Close();
  client->Close();
  EXPECT_TRUE(client->GetAccessToken().empty());
  EXPECT_EQ(client->GetUserName(), "alice");
  EXPECT_FALSE(client->Login("alice", kPassword, error, ""));
  EXPECT_FALSE(error.empty());
}

}  // namespace
