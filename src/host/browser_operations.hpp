#pragma once
// Host operations of the browser host that the page's own dialogs and window
// handling need:
//   plugin:window|list             -> the labels of the connected windows
//   plugin:fs|read_dir {path|null} -> {path, parent|null, entries:[{name, isDirectory}]}
//                                     (null: the home folder; folders first, then by name)
//   plugin:drop|store {name, data}  -> the path of a private copy of a file dropped on the page
//                                     (data: its bytes, a byte argument; name: a plain file name)

#include "host/bridge.hpp"

namespace tolvan::host {

void add_browser_operations(Bridge& bridge, const Services& services);

}  // namespace tolvan::host
