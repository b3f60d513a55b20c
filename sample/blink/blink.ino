// The smallest sketch for the sample km boards: it counts the turns of the
// loop.
unsigned long turns;

void setup() { turns = 0; }

void loop() { ++turns; }
