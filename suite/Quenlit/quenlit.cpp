// The suite's resource library. The host holds it loaded while it runs and looks its texts up
// by number; it carries none yet, so every lookup finds nothing.
