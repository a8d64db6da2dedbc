/*
 * Converts JSON values to text and back, and builds TCF error reports. Parse failures come back as
 * false with an optional text, even where the JSON library throws.
 */
#include <chrono>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "JsonText.h"
#include "agent_framework/Errors.h"

std::string JsonToText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool JsonFromText(const std::string& text, Json::Value& value, std::string* error) {
  Json::CharReaderBuilder builder;
  // Has to come before the two settings below, since it sets both of them itself and would undo
  // them.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["strictRoot"] = false;  // a TCF argument may be any value
  builder["stackLimit"] = 200;    // deep nesting from a client must not exhaust the stack
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  bool ok;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &value, &errs);
  } catch (const Json::Exception& e) {  // the depth limit is reported by throwing
    ok = false;
    errs = e.what();
  }
  // The caller's error text is left untouched on success.
  if (!ok && error) *error = errs;
  return ok;
}

Json::Value MakeErrorReport(int code, const char* message, const char* service) {
  Json::Value report(Json::objectValue);
  report["Code"] = ToWireErrorCode(code);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  report["Time"] = static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // A given message wins; null or empty falls back to the standard text, so code 16 alone gives
  // "Invalid context". If there is none either, Format is left out.
  const char* text = message && *message ? message : StandardErrorText(code);
  if (text) report["Format"] = text;
  if (service && *service) report["Service"] = service;
  return report;
}
