// The GTK window shell (in progress).
