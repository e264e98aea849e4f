// The station's figures as Prometheus' text format (version 0.0.4) writes them.
#include "tools/zarnflash/metrics.h"

#include <cstdio>

namespace {

// Upper bounds of the duration buckets, in seconds: a 1 MB image takes a few seconds on a
// native USB device, about 90 at 115200 bit/s, several minutes on a slower bridge.
const double kDurationBounds[] = {1, 2, 5, 10, 20, 30, 60, 90, 120, 180, 300, 600};
constexpr size_t kBucketCount = sizeof kDurationBounds / sizeof kDurationBounds[0];

// Every class a device's result can take, so that each series exists from the start (a rate
// over a counter that appears with its first increase misses that increase).
const char* const kDeviceResultClasses[] = {"ok", "port-unusable", "link-error", "read-error",
                                            "rejected", "size-error", "interrupted"};

// A label value as the format quotes it: backslash, double quote and line feed escaped.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

std::string Number(double value, const char* format) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void Family(std::string* out, const char* name, const char* type, const char* help) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

StationMetrics::StationMetrics(const std::string& station)
    : m_station(station), m_buckets(kBucketCount, 0) {
  for (const char* resultClass : kDeviceResultClasses) m_results[resultClass] = 0;
}

void StationMetrics::SetImage(const std::string& sha256, const std::string& databaseVersion) {
  m_sha256 = sha256;
  m_databaseVersion = databaseVersion;
}

void StationMetrics::Started() { ++m_flashing; }

void StationMetrics::Finished(const std::string& resultClass, int64_t durationMs, double endedAt) {
  if (m_flashing > 0) --m_flashing;
  ++m_results[resultClass];
  if (resultClass != "ok") return;
  const double seconds = durationMs / 1000.0;
  for (size_t i = 0; i < kBucketCount; ++i)
    if (seconds <= kDurationBounds[i]) ++m_buckets[i];
  ++m_successes;
  m_durationSum += seconds;
  m_lastSuccess = endedAt;
}

std::string StationMetrics::Text() const {
  // Labels "a=...,b=..." with the station's first; `extra` follows it.
  auto labels = [this](const std::string& extra) {
    std::string all = m_station.empty() ? "" : "station=" + Quoted(m_station);
    if (!extra.empty()) all += (all.empty() ? "" : ",") + extra;
    return all.empty() ? std::string() : "{" + all + "}";
  };
  std::string out;
  Family(&out, "zarnflash_results_total", "counter",
         "Device results since the station started, by result class (ok, link-error, rejected, ...).");
  for (const auto& pr : m_results)
    out += "zarnflash_results_total" + labels("result=" + Quoted(pr.first)) + " " +
           std::to_string(pr.second) + "\n";
  Family(&out, "zarnflash_update_duration_seconds", "histogram",
         "Time each successful update took (its result's duration_ms), in seconds.");
  for (size_t i = 0; i < kBucketCount; ++i)
    out += "zarnflash_update_duration_seconds_bucket" +
           labels("le=" + Quoted(Number(kDurationBounds[i], "%g"))) + " " +
           std::to_string(m_buckets[i]) + "\n";
  out += "zarnflash_update_duration_seconds_bucket" + labels("le=\"+Inf\"") + " " +
         std::to_string(m_successes) + "\n";
  out += "zarnflash_update_duration_seconds_sum" + labels("") + " " + Number(m_durationSum, "%.3f") + "\n";
  out += "zarnflash_update_duration_seconds_count" + labels("") + " " + std::to_string(m_successes) + "\n";
  Family(&out, "zarnflash_last_success_timestamp_seconds", "gauge",
         "When the last successful update ended, in seconds since 1970; 0 before the first.");
  out += "zarnflash_last_success_timestamp_seconds" + labels("") + " " + Number(m_lastSuccess, "%.3f") + "\n";
  Family(&out, "zarnflash_image_info", "gauge", "The image the station sends, by its SHA-256 and database version.");
  std::string image = "sha256=" + Quoted(m_sha256);
  if (!m_databaseVersion.empty()) image = "database_version=" + Quoted(m_databaseVersion) + "," + image;
  out += "zarnflash_image_info" + labels(image) + " 1\n";
  Family(&out, "zarnflash_devices_flashing", "gauge", "Devices the station is flashing now.");
  out += "zarnflash_devices_flashing" + labels("") + " " + std::to_string(m_flashing) + "\n";
  return out;
}
