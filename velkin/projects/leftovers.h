// What a crash leaves of the program's own work in a project: temporary
// files of whole-file writes (".name.tmp-{process}-{n}") and the staging
// folders of a site build for a document that is no longer there. Nothing
// else is ever touched: a name is removed only when it is one the program
// gives, and a temporary file only when the process that wrote it has ended.
#pragma once

#include "velkin/projects/project.h"

namespace velkin::projects::leftovers {

// Removes the leftovers of `project` (its settings files, documents, history,
// images, cache and built sites) and of the program settings folder, the
// first time it is asked in this process for that project; later calls cost
// a look-up. Returns how many went. REQUIRES: workspace LOCK held
int sweep_once(const Project& project);

}  // namespace velkin::projects::leftovers
