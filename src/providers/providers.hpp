#pragma once
// The provider layer's public face: the request model, the providers built
// from the settings, whole and streamed requests, embeddings, and failures
// in plain words.

#include "providers/chat_provider.hpp"
#include "providers/embeddings.hpp"
#include "providers/model_listing.hpp"
#include "providers/provider_error.hpp"
#include "providers/provider_type.hpp"
#include "providers/request_model.hpp"
#include "providers/send_chat_request.hpp"
#include "providers/streaming.hpp"
