// The agents that carry the dash pickups: their planner, which picks one waypoint at a time,
// and their per-frame act, which senses the avatar and sets the force that steers the body.
#pragma once

#include "game/map_game.h"

// Deactivates the four agents and deletes their plans and interests; urgency, speedFactor,
// viewAngle, sight, persistence and excitement take their calm values. Positions, sectors,
// forces and carried objects are left as they are.
void agents_reset(agent_record *record);

// Activates the first five inactive agents of the game, in record and slot order, to carry
// the five dash pickups from the first one in slot order on: they plan for themselves, seek
// pickups (the odd ones dash pickups first) and sense the avatar. Place the dash pickups first.
// Returns how many agents were activated; none when no dash pickup is laid out.
int agents_activate_level2(MapGame *game);

// One frame of the four agents of record: follow the waypoint, re-plan on arrival or when
// impatient, sense the avatar, set the steering force (with a drag on the velocity).
void agents_act(agent_record *record, MapGame *game);

// Chooses the next waypoint of agent slot of record (seeking, wandering or fleeing), tried at
// most nine times until it lies in a floor room; writes action and resets the urgency to 1.
void plan_waypoint(agent_record *record, MapGame *game, int slot, MapGame::agent_action_t &action);

// The bodies move in the world's physics step (world_step), which agents_act feeds with forces.
