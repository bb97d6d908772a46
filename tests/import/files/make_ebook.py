#!/usr/bin/env python3
"""Writes ebook.html, a short novel in an e-book's licence frame, and
ebook-body.txt, the words of its chapters alone. make.sh turns the HTML into
the files a writer imports."""

SENTENCES = [
    "The boats came home before the storm, and the harbour master counted them twice.",
    "Nell stood on the quay with her shawl pulled tight and watched the grey water rise.",
    "Nobody in the village remembered a wind like it, not even old Tobias at the inn.",
    "The lamps along the sea wall swung on their chains and threw their light in circles.",
    "She had promised her brother that she would wait, and she meant to keep her word.",
    "A gull cried somewhere above the roofs, and then the rain came down in earnest.",
    "Mrs. Harlow called to her from the doorway of the chandler's shop across the road.",
    "It was past nine when the last of the fishing fleet rounded the point at Crane Head.",
    "The men came up the steps with their faces raw from salt and their hands too cold to speak of.",
    "Her brother was not among them, and nobody would meet her eyes when she asked.",
    "In the morning the sea lay flat and innocent, as if it had never done anything at all.",
    "The self-command she had learned as a child was all that kept her from running down to the shore.",
    "They sat in the sitting-room of the inn and spoke in low voices of boats and tides.",
    "A letter came on the Thursday, written in a hand she did not know, and she read it standing.",
    "He was alive, it said, and lodged with a family of curers in a town along the northern coast.",
    "She packed a bag that evening and took the carrier's cart before the sun was up.",
    "The road ran inland through fields of barley that moved like a second sea under the wind.",
    "At the crossroads she waited an hour for the coach, and spent the time counting her coins.",
    "When she reached the town it was market day, and the square was full of carts and noise.",
    "The curers' house stood at the end of a lane that smelled of smoke and brine.",
    "Her brother opened the door himself, thinner than she remembered, with a bandage on one arm.",
    "For a long moment neither of them said anything, and then they were both talking at once.",
    "He told her how the mast had gone over and how he had held on to a spar through the night.",
    "A boat out of the northern harbour had found him at first light, more dead than living.",
    "She listened without a word, and when he had finished she put her hand over his.",
    "They went home together along the same road, and the barley was gold now instead of green.",
    "The harbour master came out to shake his hand, and Mrs. Harlow wept openly in the street.",
    "That winter the lights along the sea wall were lit every night until the spring came.",
    "Nell kept the letter in the drawer of her table, and sometimes she took it out to read.",
    "Years later, when her own children asked about the storm, she told them only that it had passed.",
]

CHAPTERS = [
    ("CHAPTER I.", "* * * * *", range(0, 10)),
    ("CHAPTER II.", "#", range(10, 20)),
    ("CHAPTER III.", "\u25c6", range(20, 30)),
]


def paragraphs(indices, long_last):
    """Five paragraphs from ten sentences, each long enough to wrap; with
    long_last the last one holds all ten, as long paragraphs do."""
    chosen = [SENTENCES[i] for i in indices]
    out = []
    for p in range(5):
        a, b = chosen[2 * p], chosen[2 * p + 1]
        out.append(" ".join([a, b, chosen[(2 * p + 3) % 10], chosen[(2 * p + 6) % 10]]))
    if long_last:
        # In an order whose wrapped lines end two sentences at a line's end.
        out[-1] = " ".join(reversed(chosen[5:] + chosen[:5]))
    return out


HEAD = [
    "The Project Gutenberg eBook of Harbour Lights, by Mary Quill",
    "This eBook is for the use of anyone anywhere in the United States and most other parts of the world at no "
    "cost and with almost no restrictions whatsoever. You may copy it, give it away or re-use it under the terms "
    "of the Project Gutenberg License included with this eBook or online at www.gutenberg.org.",
    "Title: Harbour Lights",
    "Author: Mary Quill",
    "Release Date: March 3, 2021 [eBook #65001]",
    "Language: English",
    "Character set encoding: UTF-8",
]
START = "*** START OF THE PROJECT GUTENBERG EBOOK HARBOUR LIGHTS ***"
CLOSING = "End of the Project Gutenberg EBook of Harbour Lights, by Mary Quill"
END = "*** END OF THE PROJECT GUTENBERG EBOOK HARBOUR LIGHTS ***"
FOOT = [
    "Updated editions will replace the previous one\u2014the old editions will be renamed.",
    "Creating the works from print editions not protected by U.S. copyright law means that no one owns a United "
    "States copyright in these works, so the Foundation (and you!) can copy and distribute it in the United States "
    "without permission and without paying copyright royalties.",
    "START: FULL LICENSE",
    "THE FULL PROJECT GUTENBERG LICENSE",
    "PLEASE READ THIS BEFORE YOU DISTRIBUTE OR USE THIS WORK",
    "Section 1. General Terms of Use and Redistributing Project Gutenberg\u2122 electronic works",
    "1.A. By reading or using any part of this Project Gutenberg\u2122 electronic work, you indicate that you have "
    "read, understand, agree to and accept all the terms of this license and intellectual property agreement.",
    "1.B. \u201cProject Gutenberg\u201d is a registered trademark. It may only be used on or associated in any way "
    "with an electronic work by people who agree to be bound by the terms of this agreement.",
    "Chapter 3. Most people start at our website which has the main PG search facility: www.gutenberg.org.",
    "This website includes information about Project Gutenberg\u2122, including how to make donations to the "
    "Project Gutenberg Literary Archive Foundation and how to subscribe to our email newsletter.",
]


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def main():
    html = ['<html><head><meta charset="utf-8"><title>Harbour Lights</title></head><body>']
    html += [f"<p>{esc(p)}</p>" for p in HEAD]
    html.append(f"<p>{esc(START)}</p>")
    html.append("<h1>HARBOUR LIGHTS</h1>")
    html.append("<p>by Mary Quill</p>")
    body = []
    for heading, mark, indices in CHAPTERS:
        html.append(f"<h2>{esc(heading)}</h2>")
        ps = paragraphs(indices, heading == "CHAPTER III.")
        for i, p in enumerate(ps):
            if i == 3:
                html.append(f'<p align="center">{esc(mark)}</p>')
            html.append(f"<p>{esc(p)}</p>")
            body.append(p)
    html.append(f"<p>{esc(CLOSING)}</p>")
    html.append(f"<p>{esc(END)}</p>")
    html += [f"<p>{esc(p)}</p>" for p in FOOT]
    html.append("</body></html>")
    with open("ebook.html", "w", encoding="utf-8") as f:
        f.write("\n".join(html) + "\n")
    with open("ebook-body.txt", "w", encoding="utf-8") as f:
        f.write("\n\n".join(body) + "\n")


main()
