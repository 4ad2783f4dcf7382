# Turns a sketch into the C++ file the Arduino IDE compiles: Arduino.h in
# front and a #line so that messages name the .ino. The sketch defines its
# functions before it uses them, so no prototypes need adding.
file(READ ${INO} body)
file(WRITE ${OUT} "#include <Arduino.h>\n#line 1 \"${INO}\"\n${body}")
