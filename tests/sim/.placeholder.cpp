// Keeps the simulation library buildable before its first class exists.
