/*
 * Turns the JSON configuration into an AppConfig and tells whether an update key has been set.
 * Required fields are read with at(), which throws when one is missing, while optional window
 * fields go through value() with a default. The result is returned only after the whole document
 * has been read and the identity fields checked, so a caller never gets a half-filled one.
 */
#include "app/config.hpp"

#include <stdexcept>

namespace app {

AppConfig AppConfig::parse(const nlohmann::json& j) {
  AppConfig c;
  c.product_name = j.at("productName").get<std::string>();
  c.executable_name = j.at("executableName").get<std::string>();
  c.version = j.at("version").get<std::string>();
  c.identifier = j.at("identifier").get<std::string>();
  c.scheme = j.at("origin").at("scheme").get<std::string>();
  c.host = j.at("origin").at("host").get<std::string>();
  for (const auto& w : j.at("windows")) {
    WindowConfig wc;
    wc.label = w.at("label").get<std::string>();
    wc.create = w.value("create", true);
    wc.url = w.at("url").get<std::string>();
    wc.title = w.at("title").get<std::string>();
    wc.width = w.at("width").get<double>();
    wc.height = w.at("height").get<double>();
    wc.min_width = w.value("minWidth", 0.0);
    wc.min_height = w.value("minHeight", 0.0);
    wc.center = w.value("center", true);
    wc.decorations = w.value("decorations", true);
    wc.visible = w.value("visible", true);
    wc.resizable = w.value("resizable", true);
    wc.focus = w.value("focus", true);
    wc.shadow = w.value("shadow", true);
    // Without this key the struct's own 0, 0, 0, 255 stays.
    if (w.contains("backgroundColor")) wc.background = w.at("backgroundColor").get<std::array<unsigned, 4>>();
    c.windows.push_back(std::move(wc));
  }
  c.update_endpoints = j.at("updater").at("endpoints").get<std::vector<std::string>>();
  c.update_pubkey = j.at("updater").at("pubkey").get<std::string>();
  const auto& asset = j.at("security").at("assetProtocol");
  c.asset_enabled = asset.at("enable").get<bool>();
  c.asset_scheme = asset.at("scheme").get<std::string>();
  c.asset_scope = asset.at("scope").get<std::vector<std::string>>();
  c.icons = j.at("bundle").at("icon").get<std::vector<std::string>>();
  for (const auto& bin : j.at("bundle").at("externalBin")) {
    std::string s = bin.get<std::string>();
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is kept;
    // "bin/tool" gives "tool". Each entry overwrites the last, so the final one wins.
    c.ffmpeg_companion = s.substr(s.rfind('/') + 1);
  }
  // at() accepts an empty string, so emptiness needs its own test: AppDirs::resolve with an empty
  // identifier would name the user's shared base directories.
  if (c.identifier.empty() || c.scheme.empty() || c.host.empty())
    throw std::invalid_argument("configuration: identifier and origin must not be empty");
  return c;
}

bool AppConfig::update_key_configured() const {
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  return !update_pubkey.empty() && update_pubkey.rfind("REPLACE_WITH_", 0) != 0;
}

}  // namespace app
