// Form POST requests: a multipart/form-data body or an x-www-form-urlencoded body built from a dictionary.
#pragma once

#include <string>

#include "platform/HttpTransport.h"
#include "platform/Value.h"

/// A POST request whose body holds one multipart/form-data part per field, in key order, separated by the
/// boundary "x-mime-boundary://" + a new UUID. Data values go in as bytes, strings as UTF-8, other values as their
/// description. A field name has its double quotes, carriage returns and line feeds escaped ("%22", "%0D", "%0A"),
/// so that no name can end its header or start a part of its own. Headers "Content-Type"
/// ("multipart/form-data; boundary=...") and "Content-Length". requestWithURL:postForm:
plat::HttpRequest requestWithURLPostForm(const std::string& url, const plat::Dictionary& form);

/// A POST request with the body "key=value&..." in key order. Keys and values are percent-escaped, and "&", "="
/// and "+" in either are escaped too, so that each pair reads back as it was given. Headers "Content-Type"
/// ("application/x-www-form-urlencoded") and "Content-Length". requestWithURLString:postFormURLEncodedValues:
plat::HttpRequest requestWithURLStringPostFormURLEncodedValues(const std::string& url,
                                                               const plat::Dictionary& values);

/// The multipart boundary of a request made by requestWithURLPostForm (from its "Content-Type"); empty otherwise.
std::string multipartBoundary(const plat::HttpRequest& request);
