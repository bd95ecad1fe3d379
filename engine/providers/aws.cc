/*
 * Emulates S3 buckets as directories under the host's data directory. The plugin checks the
 * provider's configuration and makes a provider for one region, which then handles the bucket's
 * life cycle. Check settles the bucket's name, Diff decides between an update and a replacement,
 * and Create, Read, Update and Delete work on the directory that BucketDir derives from that name.
 * The directory is the record of whether a bucket exists; its properties travel in the inputs and
 * outputs passed between the calls.
 */
#include "engine/providers/aws.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>

#include "engine/providers/properties.h"

namespace kestro::engine {

namespace fs = std::filesystem;

namespace {

// The methods that take a type they use compare it with this one and return an error for others.
constexpr std::string_view kBucketType = "aws:s3/bucket:Bucket";

// Inputs whose change makes a new bucket.
bool ForcesNew(const std::string& key) { return key == "bucket" || key == "bucketPrefix"; }

// One generator per thread, so no lock is needed. Since 16 divides the generator's range of 2^64
// evenly, the remainder favours no digit. The 7 digits used below allow 16^7 = 268,435,456
// suffixes.
std::string RandomHex(int digits) {
  thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out.push_back(kHex[rng() % 16]);
  return out;
}

// The hosted zone of the S3 website endpoints, by region.
std::string HostedZoneOf(const std::string& region) {
  static const std::map<std::string, std::string> kZones = {
      {"us-east-1", "Z3AQBSTGFYJSTF"},      {"us-east-2", "Z2O1EMRO9K5GLX"},
      {"us-west-1", "Z2F56UZL2M1ACD"},      {"us-west-2", "Z3BJ6K6RIION7M"},
      {"eu-west-1", "Z1BKCTXD74EZPE"},      {"eu-central-1", "Z21DNDUVLTQW6Q"},
      {"ap-southeast-1", "Z3O0J2DXBE1FTB"}, {"ap-northeast-1", "Z2M4EHUR26P7ZW"}};
  auto it = kZones.find(region);
  return it != kZones.end() ? it->second : "Z3AQBSTGFYJSTF";
}

// A bucket name made from a resource name: lower case, other characters as "-", short enough
// for the random suffix.
std::string NameFromResource(const std::string& name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : c == '.' ? '.' : '-');
    // With the "-" and 7 random digits that Check adds, 55 characters make 55 + 1 + 7 = 63, the
    // longest name IsValidBucketName accepts.
    if (out.size() == 55) break;
  }
  while (!out.empty() && !std::isalnum(static_cast<unsigned char>(out.front()))) out.erase(0, 1);
  // Leading dots and hyphens are gone by now because a bucket name must begin with a letter or
  // digit: "_My Logs" becomes "-my-logs", then "my-logs". The end needs no such care, as a random
  // digit follows it. A name made of symbols alone is left empty and falls back to "bucket".
  return out.empty() ? "bucket" : out;
}

// A value that is not an object, a missing key and a member that is not a string all give the
// fallback, so callers need no type tests of their own.
std::string StringOr(const json& obj, const char* key, const std::string& fallback = "") {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

class AwsProvider final : public Provider {
 public:
  AwsProvider(ProviderHost host, std::string region)
      : host_(std::move(host)), region_(std::move(region)) {}

  // Bad input is reported in `failures`, tied to its property, while an unknown type is an error
  // of the call. The returned inputs hold the chosen name, and Create depends on finding it there.
  Result<CheckResult> Check(const std::string& type, const std::string& name, const json& olds,
                            const json& news) override {
    if (type != kBucketType) return Errorf("unknown resource type %q", type);
    CheckResult result;
    result.inputs = news.is_object() ? news : json::object();
    json& in = result.inputs;
    // Returns at once, because the name check further down reads "bucket" as a string.
    if (in.contains("bucket") && !in["bucket"].is_string()) {
      result.failures.push_back({"bucket", "must be a string"});
      return result;
    }
    if (!in.contains("bucket")) {
      const std::string old_name = StringOr(olds, "bucket");
      const std::string prefix = StringOr(in, "bucketPrefix");
      // A new random name on each run would make Diff ask for a replacement each time, so the old
      // one is kept while the prefix is unchanged. With an old name "logs-1a2b3c4" and prefix
      // "logs-", the same prefix keeps the name; changing it to "data-" draws a new one.
      if (!old_name.empty() && StringOr(olds, "bucketPrefix") == prefix) {
        in["bucket"] = old_name;  // keep the name chosen when the bucket was made
      } else if (IsUnknown(in.value("bucketPrefix", json()))) {
        in["bucket"] = std::string(UnknownValue());
      } else if (!prefix.empty()) {
        in["bucket"] = prefix + RandomHex(7);
      } else {
        in["bucket"] = NameFromResource(name) + "-" + RandomHex(7);
      }
    }
    const json& bucket = in["bucket"];
    // An unknown name cannot be judged yet and passes. Generated names are checked too, so the
    // prefix "Logs-" fails here for its capital letter.
    if (!IsUnknown(bucket) && !IsValidBucketName(bucket.get<std::string>())) {
      result.failures.push_back(
          {"bucket",
           Sprintf("%q is not a valid bucket name: use 3 to 63 lowercase letters, "
                   "digits, dots and hyphens, beginning and ending with a letter or digit",
                   bucket.get<std::string>())});
    }
    return result;
  }

  // Compares the top-level members of `olds` and `news`; the unnamed JSON argument between them
  // plays no part. When nothing differs, `change` keeps its default.
  Result<DiffResult> Diff(const std::string&, const std::string&, const json& olds, const json&,
                          const json& news) override {
    DiffResult diff;
    auto note = [&](const std::string& key) {
      diff.changed_keys.insert(key);
      if (ForcesNew(key)) diff.replace_keys.insert(key);
    };
    // This pass finds added and changed keys; the next one finds those that were removed.
    for (auto it = news.begin(); it != news.end(); ++it) {
      auto old = olds.find(it.key());
      if (old == olds.end() || *old != it.value()) note(it.key());
    }
    for (auto it = olds.begin(); it != olds.end(); ++it) {
      if (!news.contains(it.key())) note(it.key());
    }
    // Replacement is tested first because its keys are in `changed_keys` as well. A new "bucket"
    // together with a new tag is therefore a replacement, and the tag alone an update.
    if (!diff.replace_keys.empty()) {
      diff.change = DiffResult::Change::kReplace;
    } else if (!diff.changed_keys.empty()) {
      diff.change = DiffResult::Change::kUpdate;
    }
    return diff;
  }

  Result<CreateResult> Create(const std::string& type, const json& inputs, bool preview) override {
    if (type != kBucketType) return Errorf("unknown resource type %q", type);
    CreateResult result;
    auto found = inputs.find("bucket");
    if (found == inputs.end() || !(found->is_string())) {
      return NewError("creating a bucket: its inputs have no bucket name");
    }
    const json& name = *found;
    // A preview leaves the disk alone and sets no id, giving predicted outputs instead.
    if (preview || IsUnknown(name)) {
      result.outputs = PredictedOutputs(inputs);
      return result;
    }
    const std::string bucket = name.get<std::string>();
    Result<fs::path> dir = BucketDir(bucket);
    if (!dir.ok()) return dir.error();
    std::error_code ec;
    // Makes just the parents, so that the bucket's own directory is left to the next call, which
    // can then tell whether it was there already.
    fs::create_directories(dir->parent_path(), ec);
    if (ec) return Errorf("creating bucket %q: %s", bucket, ec.message());
    // create_directory returns false in two cases: with `ec` set it failed, and with `ec` clear
    // the directory existed. Making and testing in one call means that two creations of the same
    // name cannot both succeed.
    if (!fs::create_directory(*dir, ec)) {
      if (ec) return Errorf("creating bucket %q: %s", bucket, ec.message());
      return Errorf("creating bucket %q: a bucket of that name already exists", bucket);
    }
    result.id = bucket;
    result.outputs = Outputs(inputs, bucket);
    return result;
  }

  Result<ReadResult> Read(const std::string& type, const std::string& id, const json& inputs,
                          const json& outputs) override {
    if (type != kBucketType) return Errorf("unknown resource type %q", type);
    Result<fs::path> dir = BucketDir(id);
    if (!dir.ok()) return dir.error();
    ReadResult result;
    std::error_code ec;
    // The result goes back without an id, which is how a missing bucket is told from a found one.
    if (!fs::is_directory(*dir, ec)) return result;  // gone
    result.id = id;
    result.inputs = inputs;
    // Recorded outputs are kept as they are; when there are none, they are worked out from the
    // inputs and the id.
    result.outputs = outputs.is_object() && !outputs.empty() ? outputs : Outputs(inputs, id);
    return result;
  }

  // Writes nothing to disk: an update amounts to new outputs for the same id. A changed name does
  // not belong here, as Diff marks it for replacement. A preview skips the test that the directory
  // exists.
  Result<json> Update(const std::string& type, const std::string& id, const json&, const json& news,
                      bool preview) override {
    if (type != kBucketType) return Errorf("unknown resource type %q", type);
    if (!preview) {
      Result<fs::path> dir = BucketDir(id);
      if (!dir.ok()) return dir.error();
      std::error_code ec;
      if (!fs::is_directory(*dir, ec)) return Errorf("updating bucket %q: it does not exist", id);
    }
    return Outputs(news, id);
  }

  Error Delete(const std::string& type, const std::string& id, const json& outputs) override {
    if (type != kBucketType) return Errorf("unknown resource type %q", type);
    Result<fs::path> dir = BucketDir(id);
    if (!dir.ok()) return dir.error();
    std::error_code ec;
    // A bucket that is already gone counts as deleted, so repeating a delete succeeds.
    if (!fs::exists(*dir, ec)) return Error();
    auto flag = outputs.find("forceDestroy");
    // Holds for a JSON true alone; the string "true" does not count.
    const bool force = flag != outputs.end() && *flag == true;
    // is_empty returns false when it fails, so a directory that cannot be read is treated as not
    // empty and is kept unless forced.
    if (!force && !fs::is_empty(*dir, ec)) {
      return Errorf(
          "deleting bucket %q: the bucket is not empty; set forceDestroy to delete it "
          "with its contents",
          id);
    }
    fs::remove_all(*dir, ec);
    if (ec) return Errorf("deleting bucket %q: %s", id, ec.message());
    return Error();
  }

 private:
  // Ids go through the name check before they become a path. A valid name has no "/" and is not
  // "..", so the result is directly below "s3", which matters most for the remove_all in Delete.
  Result<fs::path> BucketDir(const std::string& name) const {
    if (!IsValidBucketName(name)) return Errorf("%q is not a valid bucket name", name);
    return host_.data_dir / "s3" / name;
  }

  // The inputs are copied first, so a computed property replaces an input of the same name.
  json Outputs(const json& inputs, const std::string& bucket) const {
    json out = inputs;
    out["bucket"] = bucket;
    out["arn"] = "arn:aws:s3:::" + bucket;
    out["bucketDomainName"] = bucket + ".s3.amazonaws.com";
    out["region"] = region_;
    out["hostedZoneId"] = HostedZoneOf(region_);
    return out;
  }

  // The counterpart of Outputs for a bucket that is not made yet. The name stays as the inputs
  // have it, and properties that would be derived from it are marked unknown.
  json PredictedOutputs(const json& inputs) const {
    json out = inputs;
    const std::string unknown(UnknownValue());
    out["arn"] = unknown;
    out["bucketDomainName"] = unknown;
    out["hostedZoneId"] = unknown;
    // An empty region stands for one that was unknown in Configure, so it is shown as unknown
    // again.
    out["region"] = region_.empty() ? unknown : region_;
    return out;
  }

  ProviderHost host_;
  std::string region_;
};

class AwsPlugin final : public ProviderPlugin {
 public:
  explicit AwsPlugin(ProviderHost host) : host_(std::move(host)) {}

  // Both keys are tested before returning, so a user who set neither learns of both at once.
  // `config_hint` goes straight before the key in the suggested command: a hint of "aws:" would
  // give "aws:region".
  Result<CheckResult> CheckConfig(const json& inputs, const std::string& config_hint) override {
    CheckResult result;
    result.inputs = inputs.is_object() ? inputs : json::object();
    for (const char* key : {"profile", "region"}) {
      auto it = result.inputs.find(key);
      // An unknown value counts as present, because it may be filled in later; an empty string
      // does not.
      const bool present =
          it != result.inputs.end() &&
          ((it->is_string() && !it->get_ref<const std::string&>().empty()) || IsUnknown(*it));
      if (!present) {
        result.failures.push_back(
            {key, Sprintf("the aws provider needs a %s: set it with `kestro config set %s%s "
                          "<value>`",
                          key, config_hint, key)});
      }
    }
    return result;
  }

  // An unknown region becomes an empty string, so the marker text does not end up as a region's
  // name. The inputs are not checked again here: a missing region is also stored as empty.
  Result<std::shared_ptr<Provider>> Configure(const json& inputs) override {
    return std::shared_ptr<Provider>(std::make_shared<AwsProvider>(
        host_,
        IsUnknown(inputs.value("region", json())) ? std::string() : StringOr(inputs, "region")));
  }

 private:
  ProviderHost host_;
};

}  // namespace

// The length is tested first, since front and back need a name that is not empty. Letters are
// compared as ASCII ranges, so the locale has no influence and capitals are refused.
bool IsValidBucketName(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  // Single dots are fine inside a name, but two in a row are not: "a.b" passes and "a..b" fails.
  return name.find("..") == std::string_view::npos;
}

// The plugin keeps its own copy of `host` and hands a further copy to each provider it configures,
// so the caller's object need not outlive this call.
std::shared_ptr<ProviderPlugin> NewAwsPlugin(const ProviderHost& host) {
  return std::make_shared<AwsPlugin>(host);
}

}  // namespace kestro::engine
