// The app-detail queries of the app-store access service: the raw answer for start-up, and one
// app's parsed details behind a memory cache and a stored copy for the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/data/app_detail.h"

namespace tool {

// {"env_info": <a fresh environment record>, "pkg_name": ...} as compact text. Throws the JSON
// library's type error 316 when a text is not UTF-8.
std::string MakeAppDetailRequestBody(const std::string& pkg_name);

// The answer's "data" member as compact JSON text, its members in the order the service wrote them
// (start-up takes the first app under "apps" as the one it installs). One libcurl request with
// 2-second time-outs, then one over the fallback client that ends within 2 seconds too, whatever
// the service does. None when neither gets an answer or the answer is not {"code": 0, "data": ...}
// (the code compared as a number).
std::optional<std::string> RequestAppInfo(const std::string& pkg_name);
// RequestAppInfo's reading of an answer; `readable` tells a JSON answer without {"code": 0,
// "data": ...} from one that does not read.
std::optional<std::string> AppInfoOfAnswer(std::string_view answer, bool* readable);
// GetAppDetail's reading of an answer: "data"."apps".<pkg_name>; none for anything unusable.
std::optional<data::AppDetail> AppDetailOfAnswer(std::string_view answer, const std::string& pkg_name);

// The package's details: from this process's memory when an earlier call got them, else from one
// libcurl request ("data"."apps".<pkg_name>), which also stores them as the row
// "velmora.<pkg_name>.fetcher.cache.app_detail" of Configs.db. An answer without usable details
// falls back to that stored copy; a request that gets no answer gives none. Safe on any thread.
std::optional<data::AppDetail> GetAppDetail(const std::string& pkg_name);

// Empties the memory cache.
void ResetAppDetailCacheForTesting();

}  // namespace tool
