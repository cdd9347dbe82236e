// The first link of the example's chain: a tunnel of rings that pulses with the music's
// beat (120 a minute). Save this file while the demo runs to see the change at once.
#version 120

uniform float time;        // seconds
uniform vec2 resolution;   // pixels
uniform float pulse;       // a sync track of the timeline: 0 without one

void main()
{
    vec2 p = (gl_FragCoord.xy - 0.5 * resolution) / resolution.y;
    float radius = length(p);
    float angle = atan(p.y, p.x);
    float depth = 0.3 / max(radius, 0.001) + time * 1.5;
    float beat = exp(-fract(time * 2.0) * 6.0) * (1.0 + pulse);
    float rings = 0.5 + 0.5 * sin(depth * 6.2832);
    float stripes = 0.5 + 0.5 * sin(angle * 6.0 + time);
    vec3 colour = vec3(0.2 + 0.6 * rings, 0.3 * stripes + 0.2 * beat, 0.6 + 0.4 * rings * stripes);
    gl_FragColor = vec4(colour * smoothstep(0.0, 0.25, radius) * (0.8 + 0.4 * beat), 1.0);
}
