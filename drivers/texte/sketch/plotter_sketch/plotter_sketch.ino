// A serial-plotter sketch as a teacher writes it: two analog inputs and
// the time, printed as "label:value" pairs at 9600 baud, twenty lines a
// second. Nothing in it knows about Dravilo.

void setup() {
  Serial.begin(9600);
}

void loop() {
  unsigned long now = millis();
  int light = analogRead(A0);
  int heat = analogRead(A1);
  Serial.print("temps:");
  Serial.print(now);
  Serial.print(" lumiere:");
  Serial.print(light);
  Serial.print(" temperature:");
  Serial.println(heat);
  delay(50);
}
