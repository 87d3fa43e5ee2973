// The event reader over EventHandler's virtual calls (see json_events.hpp).
#include "data/json_events_impl.hpp"

namespace thalren::json {

template class BasicEventReader<EventHandler>;

}  // namespace thalren::json
