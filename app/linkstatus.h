// Link state the window keeps beyond its controls.
#pragma once

class LinkStatus {};
