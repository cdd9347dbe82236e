// The second link: reads what the tunnel drew ("previous") and adds a vignette and scan
// lines. The timeline switches this link off and on again.
#version 120

uniform sampler2D previous;
uniform vec2 resolution;
uniform float time;

void main()
{
    vec2 uv = gl_FragCoord.xy / resolution;
    vec3 colour = texture2D(previous, uv).rgb;
    float vignette = smoothstep(0.95, 0.3, distance(uv, vec2(0.5)));
    float scan = 0.85 + 0.15 * sin(gl_FragCoord.y * 3.1416 + time * 4.0);
    gl_FragColor = vec4(colour * vignette * scan, 1.0);
}
