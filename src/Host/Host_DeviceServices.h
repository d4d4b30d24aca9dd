// The device service extension classes a game's extension packages name: lf_ios
// (screen scale, opening a URL, the audio category, base64 text, the bundle
// identifier, the store rating prompt, the resume event), lf_ios_delegate (the
// delegate's forwarder of activations to lf_ios), rate_us (the rating prompt and
// base64 again) and tz_class (whether an app for a URL scheme is installed).
//
// This host has no store rating prompt (Rate_new and ios_rate_us give 0) and no
// audio session categories (the category asked for is kept and reported by
// HostDeviceServices_AudioCategory; the mixer plays on whatever the category).
// The screen's scale is the window's pixels per window unit (1 headless);
// HostDeviceServices_UseScreenDouble stands in for the screen in tests.
#pragma once
#include <string>

// Adds the classes to the extension class registry (again after a test removed them).
void HostDeviceServices_Register();
// lf_ios_delegate's class method: the shared lf_ios instance's onResume, when one
// of the bridge's live objects is it.
void HostDeviceServices_OnResumeExt();
// The last category asked of the audio session ("" before any).
const std::string& HostDeviceServices_AudioCategory();
// The text that strict base64 of UTF-8 bytes stands for; false for anything else.
bool HostDeviceServices_DecodeBase64(const char* text, std::string* out);
// scale <= 0: the real screen again.
void HostDeviceServices_UseScreenDouble(double scale, double nativeScale);
