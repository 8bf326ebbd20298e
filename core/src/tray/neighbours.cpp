/*
 * Holds one process-wide set of callbacks, replaced whole on install and handed out as a shared,
 * read-only pointer.
 */
#include "tray/neighbours.h"

#include "lib/seam.h"

namespace zidivar_lib::tray {
namespace {

Seam<TrayNeighbours> g_neighbours;

}  // namespace

void set_tray_neighbours(TrayNeighbours neighbours) { g_neighbours.install(std::move(neighbours)); }

std::shared_ptr<const TrayNeighbours> tray_neighbours() { return g_neighbours.current(); }

}  // namespace zidivar_lib::tray
