// The account file behind the logon of remote users.
#include "webserver/logon.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace {

struct Account {
  std::string name, password;
  std::vector<std::string> groups;
};

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::vector<Account> ParseAccounts(const std::string& text) {
  std::vector<Account> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    std::string line = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    start = stop == std::string::npos ? text.size() : stop + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(':');
    if (a == std::string::npos || a == 0) continue;
    size_t b = line.find(':', a + 1);
    Account acc;
    acc.name = line.substr(0, a);
    acc.password = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) {
      std::string groups = line.substr(b + 1);
      size_t from = 0;
      while (from <= groups.size()) {
        size_t end = groups.find(',', from);
        std::string g = groups.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!g.empty()) acc.groups.push_back(g);
        if (end == std::string::npos) break;
        from = end + 1;
      }
    }
    out.push_back(std::move(acc));
  }
  return out;
}

// The last whole copy of the account file read, by path.
std::mutex g_lastGoodLock;
std::string g_lastGoodPath;
std::optional<std::vector<Account>> g_lastGood;

// The accounts, or nothing when there is no account file. The file is read
// whole at once. One that is being written in place may be read empty or
// cut inside a line: a copy that is empty or does not end with a line end
// is not taken, and the last whole copy read stands in for it, so that
// nobody's log-on fails (and counts against him) while the file is written.
std::optional<std::vector<Account>> ReadAccounts() {
  const char* path = std::getenv("KV_LOGON_USERS");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool whole = !in.bad() && !text.empty() && text.back() == '\n';
  std::lock_guard<std::mutex> lock(g_lastGoodLock);
  if (whole) {
    auto accounts = ParseAccounts(text);
    g_lastGoodPath = path;
    g_lastGood = accounts;
    return accounts;
  }
  if (g_lastGood && g_lastGoodPath == path) return g_lastGood;
  return ParseAccounts(text);
}

std::atomic<uint64_t> g_nextToken{1};

}  // namespace

bool LogonUserA(const char* user, const char* /*domain*/, const char* password, uint32_t /*logonType*/,
                uint32_t /*provider*/, uint64_t* token, uint32_t* error) {
  if (token != nullptr) *token = 0;
  auto accounts = ReadAccounts();
  if (!accounts) {
    if (error != nullptr) *error = kErrorPrivilegeNotHeld;
    return false;
  }
  if (user != nullptr && password != nullptr) {
    for (const auto& a : *accounts) {
      if (SameName(a.name, user) && a.password == password) {
        if (token != nullptr) *token = g_nextToken++;
        if (error != nullptr) *error = 0;
        return true;
      }
    }
  }
  if (error != nullptr) *error = kErrorLogonFailure;
  return false;
}

void CloseLogonToken(uint64_t) {}

std::string LogonAccountName(const std::string& user, const std::string& password) {
  auto accounts = ReadAccounts();
  if (!accounts) return {};
  const Account* found = nullptr;
  for (const auto& a : *accounts) {
    if (!SameName(a.name, user) || a.password != password) continue;
    if (a.name == user) return a.name;
    if (found == nullptr) found = &a;
  }
  return found != nullptr ? found->name : std::string();
}

std::vector<std::string> UserGroups(const std::string& user) {
  auto accounts = ReadAccounts();
  if (!accounts) return {};
  for (const auto& a : *accounts) {
    if (SameName(a.name, user)) return a.groups;
  }
  return {};
}
