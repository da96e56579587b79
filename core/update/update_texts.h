#pragma once
// Every line the update check writes into its status text, in one place. Lines end with
// CR LF, as the status box has always shown them.

#include <string>
#include <string_view>

namespace vellora::update_text {

inline std::string Checking(std::string_view productName) {
    return "Checking for a new version of " + std::string(productName) + "\r\n\r\n";
}

inline std::string Connecting(std::string_view webAddress) {
    return "Connecting to " + std::string(webAddress) + " ...\r\n";
}

inline constexpr std::string_view kConnected = "Connected\r\n";
inline constexpr std::string_view kGettingInformation = "Getting information\r\n";
inline constexpr std::string_view kSendError = "Error\r\n";
inline constexpr std::string_view kFailed = "Failed\r\n";
inline constexpr std::string_view kLatestInstalled = "You have the latest version\r\n";

inline std::string PleaseVisit(std::string_view webAddress) {
    return "Please visit " + std::string(webAddress) + " to download the latest version\r\n";
}

// The two connection-failure lines: a failure after the connection was made.
inline std::string ConnectionLost() {
    return "Cannot connect to Tarnwick\r\n"
           "Please check your internet connection, firewall and Windows firewall settings\r\n";
}

// The three connection-failure lines: no connection at all.
inline std::string CannotConnect(std::string_view webAddress) {
    return ConnectionLost() + PleaseVisit(webAddress);
}

inline std::string FailureRecommendation(std::string_view webAddress) {
    return "Getting information failed.\r\nWe recommend you to visit " + std::string(webAddress) +
           ", to download and install the latest version\r\n";
}

inline std::string LatestVersion(std::string_view productName, unsigned major, unsigned minor) {
    return "The latest version of " + std::string(productName) + " is " + std::to_string(major) +
           "." + std::to_string(minor) + "\r\n";
}

inline std::string NewerAvailable(std::string_view productName, unsigned major, unsigned minor,
                                  std::string_view webAddress) {
    return "You have " + std::string(productName) + " " + std::to_string(major) + "." +
           std::to_string(minor) + "\r\nWe recommend you to visit " + std::string(webAddress) +
           ", to download and install the latest version\r\n\r\n";
}

}  // namespace vellora::update_text
