#pragma once
// The provider layer's public face: the request model, the providers,
// whole and streamed requests, embeddings, failures in plain words, and the
// HTTP client, wire bodies and strict reader the settings' probes share.

#include "providers/chat_provider.hpp"
#include "providers/embeddings.hpp"
#include "providers/formats.hpp"
#include "providers/http_client.hpp"
#include "providers/model_listing.hpp"
#include "providers/provider_error.hpp"
#include "providers/provider_type.hpp"
#include "providers/request_model.hpp"
#include "providers/send_chat_request.hpp"
#include "providers/streaming.hpp"
#include "providers/strict_json.hpp"
#include "providers/wire_records.hpp"
