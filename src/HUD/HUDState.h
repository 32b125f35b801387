/*
 * The overlay's four states, set by the controller and drawn by the view.
 */
#pragma once

enum class HUDState { Preparing, Recording, Transcribing, Hidden };
