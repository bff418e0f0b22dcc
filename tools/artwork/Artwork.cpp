/*
 * Draws every picture of a pedal's user interface in code and hands them back by file name from
 * renderAll. The pedal itself is painted by renderScene, back to front on one fixed canvas, from
 * three state flags. The footswitch and mids switch pictures are cut out of such scenes, so they
 * share the coordinates and pixels of the full backgrounds. Knobs are absent from the scene: it
 * carries only their scales and labels, while renderStrip draws the turning knobs on a transparent
 * sheet. Both sides rely on the same frame geometry and pointer range, which have to change
 * together.
 */
#include "Artwork.h"

#include "editor/QuillfenLookAndFeel.h"

#include <cmath>

namespace artwork
{
namespace
{
// Scene coordinates below are plain pixels on this canvas and nothing rescales them, so a new
// canvas size means moving the parts by hand.
constexpr int canvasWidth = 595;
constexpr int canvasHeight = 1080;
constexpr float pi = juce::MathConstants<float>::pi;

const juce::Colour groundCentre{0xFF26232B};
const juce::Colour groundEdge{0xFF0E0D10};
const juce::Colour creamTop{0xFFF1E8D3};
const juce::Colour creamBottom{0xFFE0D3B6};
const juce::Colour creamEdge{0xFFB9A988};
const juce::Colour burgundyTop{0xFF7A1A2E};
const juce::Colour burgundyBottom{0xFF58111F};
const juce::Colour printCream{0xFFF4EBD7};
const juce::Colour printBurgundy{0xFF6A1526};
const juce::Colour chromeLight{0xFFF6F6F8};
const juce::Colour chromeDark{0xFF5E5E66};

// Centred on the canvas: 64 + 467 + 64 = 595.
const juce::Rectangle<float> enclosure{64.0f, 110.0f, 467.0f, 785.0f};
// Sits 24 pixels inside the enclosure at the left, right and top. It ends at y = 602, which leaves
// the lower 293 pixels of the box for the LED and the footswitch.
const juce::Rectangle<float> panel{88.0f, 134.0f, 419.0f, 468.0f};
const juce::Point<float> ledCentre{295.0f, 628.0f};
// Shared by both jacks, their cables and the INPUT and OUTPUT labels, so they move up and down
// together.
constexpr float jackY = 255.0f;

// Angles are in radians, clockwise from twelve o'clock. As y grows downwards the cosine is
// negated: angle 0 gives the point straight above the centre, pi / 2 the one to its right.
juce::Point<float> polar(juce::Point<float> centre, float radius, float angle)
{
    return centre + juce::Point<float>(radius * std::sin(angle), -radius * std::cos(angle));
}

// Where a knob's centre lands in the background once its 85 x 100 frame is fitted into the
// component's bounds, keeping the aspect ratio and centring it, as the knob widget draws it.
juce::Point<float> knobCentreIn(juce::Rectangle<int> area)
{
    // The tighter axis decides the scale and the other one is left with slack. An 85 x 100 frame
    // in a 170 x 220 area gives min(2.0, 2.2) = 2, so offsetX is 0 and offsetY is (220 - 200) / 2
    // = 10. The casts prevent integer division.
    const float scale = juce::jmin(area.getWidth() / static_cast<float>(frameWidth),
                                   area.getHeight() / static_cast<float>(frameHeight));
    const float offsetX = (area.getWidth() - frameWidth * scale) * 0.5f;
    const float offsetY = (area.getHeight() - frameHeight * scale) * 0.5f;
    return {area.getX() + offsetX + knobCentreX * scale, area.getY() + offsetY + knobCentreY * scale};
}

// Kerning is a fraction of the font height, not pixels, so letter spacing grows with the text.
juce::Font boldFont(float height, float kerning = 0.0f)
{
    return juce::Font(getBoldTypeface()).withHeight(height).withExtraKerningFactor(kerning);
}

// Text centred on a point; extra kerning also follows the last letter, so it is compensated.
void drawCentredText(juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height,
                     juce::Colour colour, float kerning = 0.0f)
{
    const auto font = boldFont(height, kerning);
    const float width = font.getStringWidthFloat(text);
    g.setColour(colour);
    g.setFont(font);
    // The measured width ends with one unused gap of kerning * height, so the box moves right by
    // half of it. At height 19 and kerning 0.16 the gap is 3.04 pixels and the shift 1.52. The 20
    // pixels added on either side keep the text from being a tight fit in its box.
    g.drawText(text,
               juce::Rectangle<float>(centre.x - width * 0.5f + kerning * height * 0.5f - 20.0f,
                                      centre.y - height * 0.5f, width + 40.0f, height),
               juce::Justification::centred, false);
}

// With rotation 0 a corner points straight up; with pi / 6 a flat side is on top.
juce::Path hexagon(juce::Point<float> centre, float circumradius, float rotation)
{
    juce::Path p;
    for (int k = 0; k < 6; ++k)
    {
        const auto corner = polar(centre, circumradius, rotation + k * pi / 3.0f);
        if (k == 0)
            p.startNewSubPath(corner);
        else
            p.lineTo(corner);
    }
    p.closeSubPath();
    return p;
}

// A chrome hex nut seen from above: each face lit by how much it turns towards the top-left.
void drawHexNut(juce::Graphics& g, juce::Point<float> centre, float circumradius, float rotation)
{
    // Has length 1 (0.36 + 0.64), so its product with a face's direction is a cosine between -1
    // and 1.
    const auto light = juce::Point<float>(-0.6f, -0.8f);
    for (int k = 0; k < 6; ++k)
    {
        const float a0 = rotation + k * pi / 3.0f;
        const float a1 = a0 + pi / 3.0f;
        const float mid = (a0 + a1) * 0.5f;
        // The face looks towards (sin mid, -cos mid), the same convention as polar. A face
        // pointing straight up has mid = 0 and facing 0.8, which becomes shade 0.9; the one
        // opposite gets -0.8 and 0.1.
        const float facing = std::sin(mid) * light.x - std::cos(mid) * light.y;
        const float shade = juce::jlimit(0.0f, 1.0f, 0.5f + 0.5f * facing);

        juce::Path face;
        face.startNewSubPath(centre);
        face.lineTo(polar(centre, circumradius, a0));
        face.lineTo(polar(centre, circumradius, a1));
        face.closeSubPath();
        g.setColour(chromeDark.interpolatedWith(chromeLight, shade));
        g.fillPath(face);
    }
    g.setColour(juce::Colour(0x66000000));
    g.strokePath(hexagon(centre, circumradius, rotation), juce::PathStrokeType(1.2f));
}

// The gradient's end points scale with the radius, so small and large discs are shaded alike,
// lighter at the top-left. A brightness of 1 keeps the chrome colours; lower values dim all three
// stops equally.
void fillChromeDisc(juce::Graphics& g, juce::Point<float> centre, float radius, float brightness)
{
    juce::ColourGradient gradient(chromeLight.withMultipliedBrightness(brightness), centre.x - radius * 0.5f,
                                  centre.y - radius * 0.6f, chromeDark.withMultipliedBrightness(brightness),
                                  centre.x + radius * 0.6f, centre.y + radius, false);
    gradient.addColour(0.55, juce::Colour(0xFFB4B4BA).withMultipliedBrightness(brightness));
    g.setGradientFill(gradient);
    g.fillEllipse(juce::Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre));
}

//------------------------------------------------------------------------------------------------
void drawGround(juce::Graphics& g)
{
    // A radial gradient whose radius is the distance from its centre to the top-left corner, about
    // 542 pixels. The lower corners are farther away, about 693, and simply stay at the edge
    // colour.
    g.setGradientFill(juce::ColourGradient(groundCentre, canvasWidth * 0.5f, canvasHeight * 0.42f, groundEdge,
                                           0.0f, 0.0f, true));
    g.fillAll();
}

// Direction is +1 to the right and -1 to the left. On the right the cable starts at x = 569 and
// ends at 613, beyond the 595-pixel canvas, so it leaves the picture instead of showing a cut end;
// the left side mirrors this.
void drawCable(juce::Graphics& g, juce::Point<float> from, float direction)
{
    juce::Path cable;
    cable.startNewSubPath(from);
    cable.cubicTo(from.translated(direction * 26.0f, 0.0f), from.translated(direction * 40.0f, 20.0f),
                  from.translated(direction * 44.0f, 90.0f));
    // One path is stroked three times, from wide to narrow: a near-black outline, the cable's own
    // colour with 2 pixels of outline left on each side, and a thin highlight lifted by 3 pixels.
    g.setColour(juce::Colour(0xFF050505));
    g.strokePath(cable,
                 juce::PathStrokeType(15.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(juce::Colour(0xFF2C2B30));
    g.strokePath(cable,
                 juce::PathStrokeType(11.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(juce::Colour(0x40FFFFFF));
    g.strokePath(cable,
                 juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                 juce::AffineTransform::translation(0.0f, -3.0f));
}

// A jack on the side of the enclosure with a plug in it; direction +1 for the right side.
void drawJack(juce::Graphics& g, float edgeX, float direction)
{
    // Distances count outwards from the enclosure's side, so the same numbers draw both jacks.
    const auto along = [&](float distance) { return edgeX + direction * distance; };
    // On the left side the larger distance has the smaller x, hence the minimum and the absolute
    // width. From edge 64 with direction -1, span(17, 42) runs from x = 22 to 47.
    const auto span = [&](float a, float b, float height)
    {
        const float x0 = juce::jmin(along(a), along(b));
        return juce::Rectangle<float>(x0, jackY - height * 0.5f, std::abs(along(b) - along(a)), height);
    };

    // The cable starts at 38 while the plug's body reaches to 42, so the body, painted later,
    // hides the cable's round end.
    drawCable(g, {along(38.0f), jackY}, direction);

    // Hex nut seen from the side: three faces, the middle one catching the light.
    juce::ColourGradient nut(juce::Colour(0xFF8C8C93), 0.0f, jackY - 16.0f, juce::Colour(0xFF3E3E44), 0.0f,
                             jackY + 16.0f, false);
    nut.addColour(0.3, chromeLight);
    nut.addColour(0.62, juce::Colour(0xFFB9B9C0));
    g.setGradientFill(nut);
    // Starts 1 pixel inside the enclosure, which is painted over it later, so no gap can show
    // between nut and box.
    const auto nutArea = span(-1.0f, 12.0f, 32.0f);
    g.fillRoundedRectangle(nutArea, 2.0f);
    g.setColour(juce::Colour(0x70000000));
    g.drawRoundedRectangle(nutArea, 2.0f, 1.0f);
    // These two lines split the 32-pixel nut into faces of 8, 16 and 8, the proportions of a
    // hexagon seen from the side.
    g.fillRect(nutArea.withHeight(1.0f).withY(jackY - 8.0f));
    g.fillRect(nutArea.withHeight(1.0f).withY(jackY + 8.0f));
    // The outline and the lines replaced the fill with a plain colour, so the gradient has to be
    // set again for the collar.
    g.setGradientFill(nut);
    g.fillRect(span(12.0f, 17.0f, 14.0f));

    juce::ColourGradient body(juce::Colour(0xFF3A393F), 0.0f, jackY - 13.0f, juce::Colour(0xFF09090A), 0.0f,
                              jackY + 13.0f, false);
    g.setGradientFill(body);
    g.fillRoundedRectangle(span(17.0f, 42.0f, 26.0f), 5.0f);
    g.setColour(juce::Colour(0x33FFFFFF));
    for (int k = 0; k < 4; ++k)
        g.fillRect(span(22.0f + k * 5.0f, 23.5f + k * 5.0f, 22.0f));
}

// Reaches down to y = 112 while the enclosure begins at 110, so it must be painted first for the
// box to cover its lower edge.
void drawDcJack(juce::Graphics& g)
{
    const juce::Rectangle<float> body{456.0f, 96.0f, 30.0f, 16.0f};
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF2E2D32), 0.0f, body.getY(),
                                           juce::Colour(0xFF0A0A0B), 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle(body, 3.0f);
    g.setColour(juce::Colour(0x30FFFFFF));
    g.drawRoundedRectangle(body.reduced(0.5f), 3.0f, 1.0f);
}

void drawEnclosure(juce::Graphics& g)
{
    juce::Path body;
    body.addRoundedRectangle(enclosure, 30.0f);
    // Only the shadow is drawn here, so it has to come before the fill. It also falls on the
    // jacks, which are already on the canvas.
    juce::DropShadow(juce::Colour(0xB0000000), 34, {0, 16}).drawForPath(g, body);

    juce::ColourGradient fill(creamTop, 0.0f, enclosure.getY(), creamBottom, 0.0f, enclosure.getBottom(),
                              false);
    g.setGradientFill(fill);
    g.fillPath(body);

    // A soft highlight along the top edge and a darker rim give the box its depth.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x70FFFFFF), 0.0f, enclosure.getY(),
                                           juce::Colour(0x00FFFFFF), 0.0f, enclosure.getY() + 40.0f, false));
    // This fills the whole box again, but the gradient is fully transparent from 40 pixels below
    // the top edge, so nothing changes farther down.
    g.fillPath(body);
    g.setColour(creamEdge);
    g.strokePath(body, juce::PathStrokeType(2.5f));
    g.setColour(juce::Colour(0x50FFFFFF));
    // Inset by 4 with the corner radius cut from 30 to 26, which keeps the line parallel to the
    // rim around the corners.
    g.drawRoundedRectangle(enclosure.reduced(4.0f), 26.0f, 1.5f);
}

void drawPanel(juce::Graphics& g)
{
    juce::Path p;
    p.addRoundedRectangle(panel, 20.0f);
    g.setGradientFill(juce::ColourGradient(burgundyTop, 0.0f, panel.getY(), burgundyBottom, 0.0f,
                                           panel.getBottom(), false));
    g.fillPath(p);
    g.setColour(juce::Colour(0x40000000));
    g.strokePath(p, juce::PathStrokeType(1.5f));
    // The printed lines are translucent, so the panel's gradient tints them.
    g.setColour(printCream.withAlpha(0.85f));
    g.drawRoundedRectangle(panel.reduced(8.0f), 13.0f, 2.0f);
    g.setColour(printCream.withAlpha(0.45f));
    g.drawRoundedRectangle(panel.reduced(13.0f), 9.0f, 1.0f);
}

void drawTitle(juce::Graphics& g)
{
    const float left = 116.0f;
    const float maxWidth = 250.0f;

    auto title = boldFont(56.0f, -0.01f);
    const float titleWidth = title.getStringWidthFloat("Velmora");
    // Only ever narrows the title. A measured width of 300 would give a horizontal scale of 0.83
    // and bring it back to 250, at unchanged height.
    if (titleWidth > maxWidth)
        title = title.withHorizontalScale(maxWidth / titleWidth);
    g.setColour(printCream);
    g.setFont(title);
    g.drawText("Velmora", juce::Rectangle<float>(left, 160.0f, 300.0f, 56.0f),
               juce::Justification::centredLeft, false);

    g.setColour(printCream.withAlpha(0.8f));
    // The rule's 250 repeats maxWidth by hand, so a change to one calls for the other.
    g.fillRect(juce::Rectangle<float>(left + 2.0f, 224.0f, 250.0f, 2.0f));

    g.setColour(printCream);
    g.setFont(boldFont(23.0f, 0.62f));
    g.drawText("DRIVE", juce::Rectangle<float>(left + 2.0f, 234.0f, 300.0f, 24.0f),
               juce::Justification::centredLeft, false);
}

// Draws 21 ticks for 20 equal intervals. Tick 0 stands at the start of the pointer's sweep and
// tick 20 at its end; even ticks are the longer, thicker ones, so both ends are major. The radii
// are unscaled pixels: ticks begin at 38, outside the 33-pixel skirt of a knob shown at its
// frame's own size.
void drawKnobScale(juce::Graphics& g, juce::Point<float> centre)
{
    g.setColour(printCream.withAlpha(0.9f));
    for (int k = 0; k <= 20; ++k)
    {
        const float angle = juce::degreesToRadians(pointerStartDegrees + pointerSweepDegrees * k / 20.0f);
        const bool major = k % 2 == 0;
        juce::Path tick;
        tick.startNewSubPath(polar(centre, major ? 38.0f : 39.0f, angle));
        tick.lineTo(polar(centre, major ? 45.0f : 42.5f, angle));
        g.strokePath(tick, juce::PathStrokeType(major ? 2.4f : 1.3f, juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
    }
}

void drawKnobPositions(juce::Graphics& g)
{
    // Areas come from the shared layout, so moving a knob's area moves its scale and label as
    // well. The label offset is counted downwards from the knob's centre, not from its area.
    const struct
    {
        juce::Rectangle<int> area;
        const char* label;
        float labelOffset;
    } knobs[] = {
        {driveKnobArea, "DRIVE", 68.0f}, {levelKnobArea, "LEVEL", 69.0f}, {gateKnobArea, "GATE", 68.0f}};

    for (const auto& knob : knobs)
    {
        const auto centre = knobCentreIn(knob.area);
        drawKnobScale(g, centre);
        drawCentredText(g, knob.label, centre.translated(0.0f, knob.labelOffset), 19.0f, printCream, 0.16f);
    }
}

// A line drawing of a quill in the panel's empty corner.
juce::Path featherPath(juce::Point<float> base, juce::Point<float> tip, float bend, float width);

void drawOrnament(juce::Graphics& g)
{
    // The negative bend bows the feather upwards here, by 18 pixels at its middle.
    const auto feather = featherPath({118.0f, 586.0f}, {292.0f, 526.0f}, -18.0f, 13.0f);
    g.setColour(printCream.withAlpha(0.22f));
    g.fillPath(feather);
}

// The unlit lamp needs one pass, the lit one paints its bezel twice because of the glow. As the
// printed labels are already on the canvas, the glow also tints the text below the LED.
void drawLed(juce::Graphics& g, bool lit)
{
    fillChromeDisc(g, ledCentre, 15.0f, 1.0f);
    g.setColour(juce::Colour(0x80000000));
    g.drawEllipse(juce::Rectangle<float>(30.0f, 30.0f).withCentre(ledCentre), 1.0f);

    const auto lens = juce::Rectangle<float>(20.0f, 20.0f).withCentre(ledCentre);
    if (lit)
    {
        // Fades to the same red at zero alpha 46 pixels out, exactly the edge of the 92-pixel
        // ellipse, so the glow has no visible border.
        juce::ColourGradient glow(juce::Colour(0x90FF2A1A), ledCentre.x, ledCentre.y,
                                  juce::Colour(0x00FF2A1A), ledCentre.x + 46.0f, ledCentre.y, true);
        g.setGradientFill(glow);
        g.fillEllipse(juce::Rectangle<float>(92.0f, 92.0f).withCentre(ledCentre));
        // The glow has just covered the bezel. Painting the disc again keeps the red on the box
        // around it and leaves the chrome neutral under the lens.
        fillChromeDisc(g, ledCentre, 15.0f, 1.0f);

        juce::ColourGradient core(juce::Colour(0xFFFFF1E6), ledCentre.x - 2.0f, ledCentre.y - 3.0f,
                                  juce::Colour(0xFFC40F12), ledCentre.x + 10.0f, ledCentre.y + 10.0f, true);
        core.addColour(0.35, juce::Colour(0xFFFF4A33));
        g.setGradientFill(core);
        g.fillEllipse(lens);
    }
    else
    {
        juce::ColourGradient core(juce::Colour(0xFF6A1517), ledCentre.x - 3.0f, ledCentre.y - 4.0f,
                                  juce::Colour(0xFF240506), ledCentre.x + 10.0f, ledCentre.y + 10.0f, true);
        g.setGradientFill(core);
        g.fillEllipse(lens);
    }
    g.setColour(juce::Colour(0x70FFFFFF));
    g.fillEllipse(juce::Rectangle<float>(7.0f, 5.0f).withCentre(ledCentre.translated(-3.5f, -4.5f)));
}

void drawFootswitch(juce::Graphics& g, juce::Point<float> centre, bool pressed)
{
    // Washer and nut stay where they are; the cap sinks and loses its shadow when pressed.
    juce::Path washer;
    washer.addEllipse(juce::Rectangle<float>(104.0f, 104.0f).withCentre(centre));
    juce::DropShadow(juce::Colour(0x90000000), 10, {0, 5}).drawForPath(g, washer);
    fillChromeDisc(g, centre, 52.0f, 0.82f);
    g.setColour(juce::Colour(0x60000000));
    g.strokePath(washer, juce::PathStrokeType(1.2f));

    // The nut's corners reach 47 pixels, inside the 52-pixel washer. Its flat sides are about 40.7
    // from the centre, so the cap never hides them.
    drawHexNut(g, centre, 47.0f, pi / 6.0f);

    // Pressing takes 1.5 off the radius and moves the centre down by 1.5. The cap's lower edge
    // therefore stays 33 pixels below the switch's centre while its upper edge drops from -33 to
    // -30, which reads as sinking.
    const float capRadius = pressed ? 31.5f : 33.0f;
    const auto capCentre = centre.translated(0.0f, pressed ? 1.5f : 0.0f);
    juce::Path cap;
    cap.addEllipse(juce::Rectangle<float>(capRadius * 2.0f, capRadius * 2.0f).withCentre(capCentre));
    // The shadow reaches about 33 + 6 + 9 = 48 pixels down, still within the washer. All that
    // differs between the two states thus stays inside the washer's circle.
    if (!pressed)
        juce::DropShadow(juce::Colour(0xA0000000), 9, {0, 6}).drawForPath(g, cap);

    const float brightness = pressed ? 0.78f : 1.0f;
    juce::ColourGradient dome(chromeLight.withMultipliedBrightness(brightness), capCentre.x - 11.0f,
                              capCentre.y - 13.0f,
                              juce::Colour(0xFF4A4A52).withMultipliedBrightness(brightness),
                              capCentre.x + capRadius, capCentre.y + capRadius, true);
    dome.addColour(0.45, juce::Colour(0xFFBDBDC4).withMultipliedBrightness(brightness));
    g.setGradientFill(dome);
    g.fillPath(cap);

    // Derived from the cap, so the rings shrink and move with it. Each dark ring has a light one
    // 1.3 pixels below, which makes it look like a groove.
    for (float r : {capRadius - 7.0f, capRadius - 14.0f, capRadius - 21.0f})
    {
        const auto ring = juce::Rectangle<float>(r * 2.0f, r * 2.0f).withCentre(capCentre);
        g.setColour(juce::Colour(0x55000000));
        g.drawEllipse(ring, 1.6f);
        g.setColour(juce::Colour(0x45FFFFFF));
        g.drawEllipse(ring.translated(0.0f, 1.3f), 1.0f);
    }
    g.setColour(juce::Colour(0x70000000));
    g.strokePath(cap, juce::PathStrokeType(1.5f));

    g.setColour(juce::Colours::white.withAlpha(pressed ? 0.25f : 0.55f));
    g.fillEllipse(juce::Rectangle<float>(18.0f, 10.0f).withCentre(capCentre.translated(-12.0f, -17.0f)));
}

void drawMidsSwitch(juce::Graphics& g, bool on)
{
    // Only the area's position is used, not its size. Offsets are laid out for the 75 x 89 crop in
    // renderAll: 37.5 is its horizontal middle, and the label, centred at 80 with height 14, ends
    // at 87.
    const auto origin = midsSwitchArea.getPosition().toFloat();
    const auto centre = origin.translated(37.5f, 34.0f);

    juce::Path washer;
    washer.addEllipse(juce::Rectangle<float>(36.0f, 36.0f).withCentre(centre));
    juce::DropShadow(juce::Colour(0x90000000), 6, {0, 3}).drawForPath(g, washer);
    fillChromeDisc(g, centre, 18.0f, 0.85f);
    drawHexNut(g, centre, 14.5f, 0.0f);
    g.setColour(juce::Colour(0xFF1A1A1C));
    g.fillEllipse(juce::Rectangle<float>(13.0f, 13.0f).withCentre(centre));

    // The lever, thrown up (on) or down (off), tapering towards a ball tip.
    const float direction = on ? -1.0f : 1.0f;
    // With y growing downwards, -1 throws the lever up. The tip lies at 8 or 60 below the origin,
    // and its 5.5-pixel ball stays inside the crop in both positions.
    const auto tip = centre.translated(0.0f, direction * 26.0f);
    juce::Path lever;
    lever.startNewSubPath(centre.translated(-4.0f, 0.0f));
    lever.lineTo(tip.translated(-2.6f, 0.0f));
    lever.lineTo(tip.translated(2.6f, 0.0f));
    lever.lineTo(centre.translated(4.0f, 0.0f));
    lever.closeSubPath();
    lever.addEllipse(juce::Rectangle<float>(11.0f, 11.0f).withCentre(tip));
    lever.addEllipse(juce::Rectangle<float>(8.0f, 8.0f).withCentre(centre));

    juce::DropShadow(juce::Colour(0xA0000000), 5, {2, 4}).drawForPath(g, lever);
    // Runs across the lever from left to right. The lever only moves vertically, so one gradient
    // serves both positions.
    juce::ColourGradient metal(chromeLight, centre.x - 5.0f, 0.0f, chromeDark, centre.x + 5.5f, 0.0f, false);
    metal.addColour(0.35, juce::Colour(0xFFE4E4E8));
    g.setGradientFill(metal);
    g.fillPath(lever);
    g.setColour(juce::Colour(0x60000000));
    g.strokePath(lever, juce::PathStrokeType(0.8f));
    g.setColour(juce::Colour(0x90FFFFFF));
    g.fillEllipse(juce::Rectangle<float>(4.0f, 3.0f).withCentre(tip.translated(-1.5f, -1.8f)));

    drawCentredText(g, "MIDS", origin.translated(37.5f, 80.0f), 14.0f, printCream, 0.18f);
}

void drawPrintedLabels(juce::Graphics& g)
{
    const auto vertical = [&](const juce::String& text, juce::Point<float> centre, float rotation)
    {
        // Undoes the rotation when the lambda returns; otherwise it would carry over to the next
        // label and to everything painted afterwards.
        juce::Graphics::ScopedSaveState state(g);
        // Turning about the label's own centre leaves that centre where the caller put it.
        g.addTransform(juce::AffineTransform::rotation(rotation, centre.x, centre.y));
        drawCentredText(g, text, centre, 11.0f, printBurgundy, 0.25f);
    };
    // A positive angle turns clockwise, so INPUT reads downwards and OUTPUT upwards. Their x
    // positions, 519 and 76, are the middles of the 24-pixel margins beside the panel.
    vertical("INPUT", {519.0f, jackY + 62.0f}, pi * 0.5f);
    vertical("OUTPUT", {76.0f, jackY + 68.0f}, -pi * 0.5f);

    // Centred under the power jack, whose middle is 456 + 15 = 471, and halfway between the top of
    // the box at 110 and the panel at 134.
    drawCentredText(g, "9V", {471.0f, 122.0f}, 10.0f, printBurgundy, 0.2f);
    drawCentredText(g, "QUILLFEN", {ledCentre.x, 662.0f}, 18.0f, printBurgundy, 0.4f);
}

// The order of calls is the stacking order. Jacks come before the enclosure that overlaps them,
// and printing comes after the panel. The result depends on the three flags alone, so two scenes
// that differ in one flag match everywhere that part does not paint.
juce::Image renderScene(bool ledLit, bool footswitchPressed, bool midsOn)
{
    // No alpha channel is needed, because drawGround covers the whole canvas first.
    juce::Image image(juce::Image::RGB, canvasWidth, canvasHeight, true);
    juce::Graphics g(image);

    drawGround(g);
    drawJack(g, enclosure.getRight(), 1.0f);
    drawJack(g, enclosure.getX(), -1.0f);
    drawDcJack(g);
    drawEnclosure(g);
    drawPanel(g);
    drawTitle(g);
    drawOrnament(g);
    drawKnobPositions(g);
    drawPrintedLabels(g);
    drawLed(g, ledLit);
    drawMidsSwitch(g, midsOn);
    drawFootswitch(g, footswitchArea.toFloat().getCentre(), footswitchPressed);
    return image;
}

juce::Image crop(const juce::Image& source, juce::Rectangle<int> area)
{
    juce::Image result(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g(result);
    // Shifts the source so that the area's corner lands on (0, 0): for an area at (100, 50) it is
    // drawn at (-100, -50), and the rest is clipped. The result owns its pixels instead of sharing
    // the scene's.
    g.drawImageAt(source, -area.getX(), -area.getY());
    return result;
}

//------------------------------------------------------------------------------------------------
enum class CapStyle
{
    // Light cap with a burgundy mark.
    ivory,
    // Dark cap with a cream mark.
    smoke
};

// Paints one frame at the origin, around the same centre that knobCentreIn maps into the
// background. Only the ridges, the pointer and the mark use the angle; shadows, gradients and the
// reflection stay put, so the light seems fixed while the knob turns.
void drawKnob(juce::Graphics& g, float angle, CapStyle style)
{
    const juce::Point<float> centre{knobCentreX, knobCentreY};
    const auto disc = [&](float radius)
    { return juce::Rectangle<float>(radius * 2.0f, radius * 2.0f).withCentre(centre); };

    juce::Path skirt;
    skirt.addEllipse(disc(33.0f));
    juce::DropShadow(juce::Colour(0x99000000), 10, {0, 5}).drawForPath(g, skirt);

    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF2C2B30), centre.x, centre.y - 33.0f,
                                           juce::Colour(0xFF0B0B0C), centre.x, centre.y + 33.0f, false));
    g.fillPath(skirt);

    // Knurled rim: the ridges turn with the knob, their shading follows a fixed light at top-left.
    constexpr int ridges = 44;
    const float lightAngle = juce::degreesToRadians(-40.0f);
    for (int k = 0; k < ridges; ++k)
    {
        const float a = angle + k * 2.0f * pi / ridges;
        // Each ridge fills 55% of its pitch of 360 / 44 = 8.2 degrees; the rest shows the dark
        // skirt as a groove.
        const float halfWidth = pi / ridges * 0.55f;
        // Gives 1 for a ridge at the light's angle, 0.5 at a right angle to it and 0 on the far
        // side.
        const float facing = 0.5f + 0.5f * std::cos(a - lightAngle);
        juce::Path ridge;
        ridge.startNewSubPath(polar(centre, 29.0f, a - halfWidth));
        ridge.lineTo(polar(centre, 32.6f, a - halfWidth));
        ridge.lineTo(polar(centre, 32.6f, a + halfWidth));
        ridge.lineTo(polar(centre, 29.0f, a + halfWidth));
        ridge.closeSubPath();
        g.setColour(juce::Colour(0xFF19191B).interpolatedWith(juce::Colour(0xFF66666D), facing));
        g.fillPath(ridge);
    }

    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF37363C), centre.x - 10.0f, centre.y - 24.0f,
                                           juce::Colour(0xFF111113), centre.x + 10.0f, centre.y + 26.0f,
                                           false));
    g.fillEllipse(disc(28.6f));

    juce::Path pointer;
    // Starts at 23, just outside the 21.5-pixel cap. The mark on the cap uses the same angle, so
    // the two form one line.
    pointer.startNewSubPath(polar(centre, 23.0f, angle));
    pointer.lineTo(polar(centre, 32.0f, angle));
    g.setColour(printCream);
    g.strokePath(pointer,
                 juce::PathStrokeType(3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path cap;
    cap.addEllipse(disc(21.5f));
    juce::DropShadow(juce::Colour(0x80000000), 4, {0, 2}).drawForPath(g, cap);
    const bool ivory = style == CapStyle::ivory;
    juce::ColourGradient capFill(ivory ? juce::Colour(0xFFFCF8EE) : juce::Colour(0xFF56545C), centre.x - 7.0f,
                                 centre.y - 9.0f, ivory ? juce::Colour(0xFFCFC1A3) : juce::Colour(0xFF141316),
                                 centre.x + 14.0f, centre.y + 18.0f, true);
    g.setGradientFill(capFill);
    g.fillPath(cap);
    g.setColour(ivory ? juce::Colour(0xFF9C8E72) : juce::Colour(0xFF050505));
    g.strokePath(cap, juce::PathStrokeType(1.0f));

    juce::Path mark;
    mark.startNewSubPath(polar(centre, 7.0f, angle));
    mark.lineTo(polar(centre, 18.5f, angle));
    g.setColour(ivory ? printBurgundy : printCream);
    g.strokePath(mark,
                 juce::PathStrokeType(3.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour(juce::Colours::white.withAlpha(ivory ? 0.35f : 0.12f));
    g.fillEllipse(juce::Rectangle<float>(14.0f, 8.0f).withCentre(centre.translated(-6.0f, -11.0f)));
}

juce::Image renderStrip(CapStyle style)
{
    // Cleared to transparent, so the knob's soft shadow blends with whatever the frame is drawn
    // on.
    juce::Image strip(juce::Image::ARGB, frameWidth * stripColumns, frameHeight * stripRows, true);
    juce::Graphics g(strip);
    for (int index = 0; index < stripColumns * stripRows; ++index)
    {
        // Origin and clip are set relative to the current state. Restoring it after each frame
        // keeps the shifts from adding up and the clip from shrinking to nothing.
        juce::Graphics::ScopedSaveState state(g);
        // Frames fill the sheet row by row. With 10 columns, for example, index 23 would go to
        // column 3 of row 2.
        g.setOrigin({(index % stripColumns) * frameWidth, (index / stripColumns) * frameHeight});
        // Comes after the shift, as the rectangle is relative to the new origin. It keeps a knob's
        // shadow out of the neighbouring frames.
        g.reduceClipRegion(0, 0, frameWidth, frameHeight);
        drawKnob(g, pointerAngle(index), style);
    }
    return strip;
}

//------------------------------------------------------------------------------------------------
juce::Path featherPath(juce::Point<float> base, juce::Point<float> tip, float bend, float width)
{
    // The vane follows a gently bent spine; its width swells towards the middle and closes at the
    // tip, with a few splits between the barbs cut out of the edges.
    const auto spine = tip - base;
    // A unit vector square to the spine. Base and tip must differ, or this divides by zero.
    const auto normal = juce::Point<float>(-spine.y, spine.x) / spine.getDistanceFromOrigin();
    // The factor 4t(1 - t) is 0 at both ends, 0.75 at a quarter and 1 in the middle, so bend is
    // the spine's largest sideways offset in pixels and its sign picks the side.
    const auto pointAt = [&](float t) { return base + spine * t + normal * (bend * 4.0f * t * (1.0f - t)); };

    // Must stay fine enough for the barb splits. One step moves u by about 1 / 48 / 0.86 = 0.024,
    // less than the 0.036 width of a split, so each split catches a point. With 30 steps the move
    // would be 0.039 and a split could be missed.
    constexpr int steps = 48;
    juce::Path vane;
    // The first pass runs from base to tip on one side, the second back on the other, giving a
    // single closed outline. The second side is only 0.72 as wide, which makes the feather uneven.
    for (int side = 0; side < 2; ++side)
    {
        for (int k = 0; k <= steps; ++k)
        {
            const float t = side == 0 ? k / static_cast<float>(steps) : 1.0f - k / static_cast<float>(steps);
            const float start = 0.14f;
            // Position along the vane alone. Up to t = 0.14 it is 0, hence no width and only the
            // bare shaft; t = 0.57 gives 0.5.
            const float u = juce::jlimit(0.0f, 1.0f, (t - start) / (1.0f - start));
            // The exponent 0.8 puts the widest point at u = 0.42, about halfway along the whole
            // spine. The lower limit of 0 matters at the tip: rounding can make the sine slightly
            // negative there, and a negative base with exponent 0.7 yields NaN.
            float w = width * std::pow(juce::jmax(0.0f, std::sin(pi * std::pow(u, 0.8f))), 0.7f) *
                      (side == 0 ? 1.0f : 0.72f);
            // Barb splits: narrow notches in the edge.
            for (float split : {0.34f, 0.52f, 0.71f})
                if (std::abs(u - split) < 0.018f)
                    w *= 0.35f;
            const auto p = pointAt(t) + normal * (side == 0 ? w : -w);
            if (side == 0 && k == 0)
                vane.startNewSubPath(p);
            else
                vane.lineTo(p);
        }
    }
    vane.closeSubPath();

    juce::Path shaft;
    // The shaft begins 16% of the spine's length before the base, as the bare quill, and stops at
    // 92% so that the vane alone forms the tip.
    shaft.startNewSubPath(base - spine * 0.16f);
    for (int k = 0; k <= steps; ++k)
        shaft.lineTo(pointAt(k / static_cast<float>(steps) * 0.92f));
    juce::Path stroked;
    juce::PathStrokeType(width * 0.16f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroked, shaft);
    // Vane and shaft share one path, so a translucent fill such as drawOrnament's colours them in
    // a single pass and does not build up where they overlap.
    vane.addPath(stroked);
    vane.setUsingNonZeroWinding(true);
    return vane;
}

juce::Image renderLogo()
{
    juce::Image logo(juce::Image::ARGB, 256, 256, true);
    juce::Graphics g(logo);
    const juce::Point<float> centre{128.0f, 128.0f};

    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF2A272E), 96.0f, 70.0f, juce::Colour(0xFF121114),
                                           190.0f, 230.0f, false));
    // Leaves 4 pixels of transparent margin around the disc.
    g.fillEllipse(juce::Rectangle<float>(248.0f, 248.0f).withCentre(centre));
    g.setColour(QuillfenColours::cream.withAlpha(0.9f));
    g.drawEllipse(juce::Rectangle<float>(222.0f, 222.0f).withCentre(centre), 3.0f);

    g.setColour(QuillfenColours::cream);
    g.fillPath(featherPath({84.0f, 190.0f}, {184.0f, 58.0f}, -16.0f, 26.0f));

    juce::Path nib;
    // Lies over the bare quill, which ends near (68, 211), and extends it slightly to a point at
    // (64, 214).
    nib.startNewSubPath(84.0f, 190.0f);
    nib.lineTo(64.0f, 214.0f);
    g.strokePath(nib,
                 juce::PathStrokeType(4.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return logo;
}

juce::Image renderResizeIcon()
{
    juce::Image icon(juce::Image::ARGB, 96, 96, true);
    juce::Graphics g(icon);
    g.setColour(QuillfenColours::cream);
    g.drawRoundedRectangle(26.0f, 26.0f, 44.0f, 44.0f, 5.0f, 5.0f);

    const juce::PathStrokeType marks(6.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    juce::Path topRight;
    topRight.startNewSubPath(60.0f, 10.0f);
    topRight.lineTo(86.0f, 10.0f);
    topRight.lineTo(86.0f, 36.0f);
    g.strokePath(topRight, marks);

    // The first corner mirrored about the diagonal, with x and y swapped. Half the 6-pixel stroke
    // included, both marks keep 7 pixels clear of the icon's edge.
    juce::Path bottomLeft;
    bottomLeft.startNewSubPath(10.0f, 60.0f);
    bottomLeft.lineTo(10.0f, 86.0f);
    bottomLeft.lineTo(36.0f, 86.0f);
    g.strokePath(bottomLeft, marks);
    return icon;
}
} // namespace

std::vector<Picture> renderAll()
{
    // The reference scene: LED lit, footswitch up, mids on. Each of the other three differs from
    // it in one flag only.
    const auto active = renderScene(true, false, true);
    const auto bypass = renderScene(false, false, true);
    const auto pressed = renderScene(true, true, true);
    const auto midsOff = renderScene(true, false, false);
    // The size is fixed here rather than taken from the area, and must contain all that
    // drawMidsSwitch changes between its two positions.
    const juce::Rectangle<int> midsCrop{midsSwitchArea.getX(), midsSwitchArea.getY(), 75, 89};

    // Crops are cut at the positions they have in the backgrounds, so drawn back there they join
    // without a seam. All of them come from lit scenes, so their areas have to stay clear of the
    // LED's glow to suit the bypass background too.
    return {
        {"background_active.png", active},
        {"background_bypass.png", bypass},
        {"bypass_up.png", crop(active, footswitchArea)},
        {"bypass_down.png", crop(pressed, footswitchArea)},
        {"mid_on.png", crop(active, midsCrop)},
        {"mid_off.png", crop(midsOff, midsCrop)},
        {"drive.png", renderStrip(CapStyle::ivory)},
        {"level.png", renderStrip(CapStyle::ivory)},
        {"gate.png", renderStrip(CapStyle::smoke)},
        {"logo.png", renderLogo()},
        {"resize_icon.png", renderResizeIcon()},
    };
}
} // namespace artwork
