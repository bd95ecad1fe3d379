/*
 * Checks how short and full keys are resolved and what a missing value throws, using contexts
 * built from in-memory maps. The last test asks the context directly, to show that the project
 * prefix is added by the config functions and not by the lookup beneath them.
 */
#include "kestro/config/config.h"

#include <gtest/gtest.h>

namespace kestro::config {
namespace {

// A context of project proj (no monitor, no engine) with the given configuration.
std::unique_ptr<Context> ContextWith(std::map<std::string, std::string> config,
                                     std::vector<std::string> secret_keys = {}) {
  RunInfo info;
  info.Project = "proj";
  info.Stack = "dev";
  info.Config = std::move(config);
  info.ConfigSecretKeys = std::move(secret_keys);
  Result<std::unique_ptr<Context>> ctx = NewContext(CallContext::Background(), std::move(info));
  EXPECT_TRUE(ctx.ok());
  return std::move(*ctx);
}

TEST(ConfigTest, ShortKeysGetTheProjectNamespaceAndFullKeysAreKept) {
  // `proj:aws:region` is there as a trap: if the prefix were added to `aws:region` as well, the
  // lookup would return "wrong".
  std::unique_ptr<Context> ctx = ContextWith({{"proj:region", "us-west-2"},
                                              {"aws:region", "eu-west-1"},
                                              {"proj:aws:region", "wrong"},
                                              {"proj:empty", ""}});
  const std::pair<std::string, std::string> cases[] = {
      {"region", "us-west-2"},
      {"proj:region", "us-west-2"},
      // A ":" anywhere makes the key full: no project prefix.
      {"aws:region", "eu-west-1"},
      // Present but empty is found.
      {"empty", ""},
  };
  for (const auto& [key, want] : cases) {
    EXPECT_EQ(Require(*ctx, key), want) << key;
    // `get` returns an optional, so for `empty` this comparison also tells a present empty string
    // from an absent one.
    EXPECT_EQ(get(*ctx, key), want) << key;
  }
  EXPECT_EQ(get(*ctx, "missing"), std::nullopt);
  EXPECT_EQ(ensureKey(*ctx, "region"), "proj:region");
  EXPECT_EQ(ensureKey(*ctx, "a:b:c"), "a:b:c");
  // A colon in first place counts too, even though nothing stands before it.
  EXPECT_EQ(ensureKey(*ctx, ":x"), ":x");
}

TEST(ConfigTest, AMissingRequiredValueThrowsTheMessageWithTheKeyAsPassed) {
  std::unique_ptr<Context> ctx = ContextWith({});
  struct Case {
    std::string key;
    bool secret;
    std::string message;
  };
  // The second and third cases differ only in the flag, which must add `--secret` to the command
  // and leave the rest of the message unchanged.
  const Case cases[] = {
      {"proj:profile", false,
       "Missing required configuration variable 'proj:profile'\n\tplease set a value using the "
       "command `kestro config set proj:profile <value>`"},
      {"profile", false,
       "Missing required configuration variable 'profile'\n\tplease set a value using the "
       "command `kestro config set profile <value>`"},
      {"profile", true,
       "Missing required configuration variable 'profile'\n\tplease set a value using the "
       "command `kestro config set --secret profile <value>`"},
  };
  for (const Case& c : cases) {
    try {
      // `Require` has no secret parameter, so that case goes through `require`; the others cover
      // the public form.
      if (c.secret) {
        (void)require(*ctx, c.key, true);
      } else {
        (void)Require(*ctx, c.key);
      }
      // Reached only when nothing was thrown; without it such a case would pass unnoticed.
      ADD_FAILURE() << "no exception for " << c.key;
    } catch (const MissingConfigError& e) {
      // The text must be the same through the error and through `what()`, and `key()` must return
      // the short key without the project.
      EXPECT_EQ(e.error().Message(), c.message);
      EXPECT_STREQ(e.what(), c.message.c_str());
      EXPECT_EQ(e.key(), c.key);
    }
  }
}

TEST(ConfigTest, ContextLookupsTakeTheKeyExactly) {
  std::unique_ptr<Context> ctx =
      ContextWith({{"proj:region", "us-west-2"}}, {"proj:token", "aws:secretKey"});
  EXPECT_EQ(ctx->GetConfig("region"), std::nullopt);
  EXPECT_EQ(ctx->GetConfig("proj:region"), "us-west-2");
  EXPECT_TRUE(ctx->IsConfigSecret("proj:token"));
  EXPECT_TRUE(ctx->IsConfigSecret("aws:secretKey"));
  EXPECT_FALSE(ctx->IsConfigSecret("token"));
  // The trailing space makes it a different key, since nothing is trimmed.
  EXPECT_FALSE(ctx->IsConfigSecret("proj:token "));
}

}  // namespace
}  // namespace kestro::config
