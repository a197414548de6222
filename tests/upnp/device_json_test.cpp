/*
 * Pins the exact JSON text written for a Device and for a list of them. Whole strings are
 * compared, so a renamed, moved or added key fails a test.
 */
#include "models/device.h"

#include <gtest/gtest.h>

namespace tovira::models {
namespace {

// IconURL is left unset, which is why the first expected text has no icon_url.
Device sample() {
  Device d;
  d.ID = "10.0.0.2_SalaTV";
  d.FriendlyName = "Sala & TV";
  d.Manufacturer = "LG Electronics";
  d.ModelName = "OLED55";
  d.Location = "http://10.0.0.2:1400/d.xml";
  d.ControlURL = "http://10.0.0.2:1400/av";
  d.AVTransportURL = "http://10.0.0.2:1400/av";
  d.RenderingControlURL = "http://10.0.0.2:1400/rc";
  d.IP = "10.0.0.2";
  d.DeviceType = "LG Smart TV (webOS)";
  return d;
}

TEST(DeviceJsonTest, WritesTheKeysInFieldOrder) {
  EXPECT_EQ(
      toJson(sample()),
      R"js({"id":"10.0.0.2_SalaTV","friendly_name":"Sala \u0026 TV","manufacturer":"LG Electronics",)js"
      R"js("model_name":"OLED55","location":"http://10.0.0.2:1400/d.xml","control_url":"http://10.0.0.2:1400/av",)js"
      R"js("av_transport_url":"http://10.0.0.2:1400/av","rendering_control_url":"http://10.0.0.2:1400/rc",)js"
      R"js("ip":"10.0.0.2","device_type":"LG Smart TV (webOS)"})js");
}

// RenderingControlURL is cleared too, yet its key stays with an empty string, so readers can count
// on finding it.
TEST(DeviceJsonTest, LeavesOutOnlyManufacturerModelAndIconWhenEmpty) {
  Device d = sample();
  d.Manufacturer.clear();
  d.ModelName.clear();
  d.RenderingControlURL.clear();
  EXPECT_EQ(toJson(d),
            R"js({"id":"10.0.0.2_SalaTV","friendly_name":"Sala \u0026 TV","location":"http://10.0.0.2:1400/d.xml",)js"
            R"js("control_url":"http://10.0.0.2:1400/av","av_transport_url":"http://10.0.0.2:1400/av",)js"
            R"js("rendering_control_url":"","ip":"10.0.0.2","device_type":"LG Smart TV (webOS)"})js");
  d.IconURL = "http://10.0.0.2/icon.png";
  EXPECT_NE(toJson(d).find(R"js("icon_url":"http://10.0.0.2/icon.png")js"), std::string::npos);
}

// An empty list gives [] and not null or no output.
TEST(DeviceJsonTest, AnEmptyListIsAnEmptyArray) {
  std::string out;
  json::Writer w(out);
  appendJson(w, std::vector<std::shared_ptr<const Device>>{});
  EXPECT_EQ(out, "[]");
}

}  // namespace
}  // namespace tovira::models
