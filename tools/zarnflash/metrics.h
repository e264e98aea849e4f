// A station's figures in Prometheus' text format, for node_exporter's textfile collector:
// results by class since the station started (zarnflash_results_total), the time of each
// successful update (zarnflash_update_duration_seconds), the last success
// (zarnflash_last_success_timestamp_seconds, 0 before the first), the image in use
// (zarnflash_image_info) and the devices flashing now (zarnflash_devices_flashing), each with a
// `station` label where the station has a name. Only labels of few values: never a port or a
// serial number, which would make a series per device. This only counts and writes text; the
// caller replaces the file whole and guards calls from several threads.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class StationMetrics {
public:
  explicit StationMetrics(const std::string& station);

  // The image the station sends; databaseVersion "" where its bytes 8 to 11 read as none.
  void SetImage(const std::string& sha256, const std::string& databaseVersion);
  void Started();
  // A device's result: its class ("ok", "link-error", ...), and for a success its time taken
  // and the calendar time it ended, in seconds since 1970.
  void Finished(const std::string& resultClass, int64_t durationMs, double endedAt);
  std::string Text() const;

private:
  std::string m_station;
  std::string m_sha256;
  std::string m_databaseVersion;
  std::map<std::string, uint64_t> m_results;
  std::vector<uint64_t> m_buckets;  // successes at or under each bound of kDurationBounds
  uint64_t m_successes = 0;
  double m_durationSum = 0;
  double m_lastSuccess = 0;
  int m_flashing = 0;
};
