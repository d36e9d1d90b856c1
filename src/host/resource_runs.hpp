#pragma once
// Opening and closing the resource collection run into which samples are stored. At most one run is open;
// the page and the diagnosis skill share it, so a start closes whichever run was open.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "host/resource_monitor_state.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::host {

// Closes the open run as completed (its failure dropped), then opens a new one with the scene ("live" in
// any ASCII case, else "normal"). On failure no run is open.
Status start_resource_run(ResourceMonitorState& state, store::DataStoreState& store,
                          const std::optional<std::string>& scene);

// Closes the open run as completed; no open run is no error.
Status finish_resource_run(ResourceMonitorState& state, store::DataStoreState& store);

}  // namespace pathlyra::host
