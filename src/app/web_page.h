// The web build's side of the page: what the game tells it every frame (window.qx5151.state),
// for the player's page and for the tests that drive it.
#pragma once

// Once the game is installed in the demo record: publishes its state after each frame.
void web_page_install();
