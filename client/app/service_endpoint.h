// service_endpoint.h: where the proxy sends its calls. The host (with an optional ":port") is
// a setting: the build default until the command line names another; scheme, path and query
// are fixed by the service contract.
#pragma once
#include <string>
#include <string_view>

// The host setting as it stands.
std::string ServiceHost();
void SetServiceHost(std::string host);

// True for "name" or "name:port" with a port from 1 to 65535 and no URL punctuation.
bool IsValidServiceHost(std::string_view host);

// "http://" + host + "/bin/Quorvel.dll?Handler=Default", as wide text.
std::u16string ServiceEndpointUrl();
