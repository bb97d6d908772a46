#!/usr/bin/python3
"""A stand-in for the built-in sentence-embedding model, and PyTorch's answer on it.

The published all-MiniLM-L6-v2 files cannot be fetched here, so tests and the
bench make a model of the same layout (config.json, tokenizer.json,
model.safetensors: a BERT encoder with random weights and a WordPiece
vocabulary) and compare the core's forward pass with this one.

  tiny_bert.py make DIR [--layers N --hidden N --heads N --intermediate N --vocab N --seed N] [--words FILE]
  tiny_bert.py embed DIR [--threads N]   texts as a JSON list on stdin -> vectors as a JSON list
  tiny_bert.py time DIR [--threads N]    texts as a JSON list on stdin -> {"seconds": s} for embedding them all
"""

import argparse
import json
import math
import string
import struct
import sys
import time
import unicodedata

import torch

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
BASE_WORDS = (
    "the of and to a in was he it that her his she had with for as on at i you not but they said be him "
    "were from this all so one by there have what would when could up out into no we them then were been "
    "rain fell hard wind howl howled night door shook morning came storm harbour ship sea light dark house "
    "road river town king queen letter window room hand eyes face voice heart walk walked ran run look looked"
).split()


def build_vocab(size, extra_words):
    vocab = list(SPECIALS)
    seen = set(vocab)

    def add(token):
        if token not in seen and len(vocab) < size:
            seen.add(token)
            vocab.append(token)

    chars = [chr(c) for c in range(0x21, 0x7F) if not chr(c).isupper()] + list("éèàçöüñßæøåœ")
    for c in chars:
        add(c)
    for c in chars:
        if c.isalnum():
            add("##" + c)
    for w in BASE_WORDS + extra_words:
        add(w)
    for w in BASE_WORDS + extra_words:
        for cut in (2, 3):
            if len(w) > cut:
                add(w[:cut])
                add("##" + w[cut:])
    n = 0
    while len(vocab) < size:
        add(f"tok{n}")
        n += 1
    return vocab


def tokenizer_json(vocab):
    ids = {t: i for i, t in enumerate(vocab)}
    added = [
        {"id": ids[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for t in SPECIALS
    ]
    return {
        "version": "1.0",
        "truncation": {"direction": "Right", "max_length": 128, "strategy": "LongestFirst", "stride": 0},
        "padding": {"strategy": {"Fixed": 128}, "direction": "Right", "pad_to_multiple_of": None,
                    "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"},
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [ids["[CLS]"]], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [ids["[SEP]"]], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": ids},
    }


def make_weights(cfg, seed):
    g = torch.Generator().manual_seed(seed)
    h, inter = cfg["hidden_size"], cfg["intermediate_size"]

    def rnd(*shape, scale=0.02):
        return torch.randn(*shape, generator=g) * scale

    w = {
        "embeddings.word_embeddings.weight": rnd(cfg["vocab_size"], h),
        "embeddings.position_embeddings.weight": rnd(cfg["max_position_embeddings"], h),
        "embeddings.token_type_embeddings.weight": rnd(cfg["type_vocab_size"], h),
        "embeddings.LayerNorm.weight": 1 + rnd(h, scale=0.1),
        "embeddings.LayerNorm.bias": rnd(h, scale=0.1),
    }
    for i in range(cfg["num_hidden_layers"]):
        p = f"encoder.layer.{i}."
        for name in ("query", "key", "value"):
            w[p + f"attention.self.{name}.weight"] = rnd(h, h, scale=0.2)
            w[p + f"attention.self.{name}.bias"] = rnd(h, scale=0.1)
        w[p + "attention.output.dense.weight"] = rnd(h, h, scale=0.1)
        w[p + "attention.output.dense.bias"] = rnd(h, scale=0.1)
        w[p + "attention.output.LayerNorm.weight"] = 1 + rnd(h, scale=0.1)
        w[p + "attention.output.LayerNorm.bias"] = rnd(h, scale=0.1)
        w[p + "intermediate.dense.weight"] = rnd(inter, h, scale=0.1)
        w[p + "intermediate.dense.bias"] = rnd(inter, scale=0.1)
        w[p + "output.dense.weight"] = rnd(h, inter, scale=0.1)
        w[p + "output.dense.bias"] = rnd(h, scale=0.1)
        w[p + "output.LayerNorm.weight"] = 1 + rnd(h, scale=0.1)
        w[p + "output.LayerNorm.bias"] = rnd(h, scale=0.1)
    w["pooler.dense.weight"] = rnd(h, h)
    w["pooler.dense.bias"] = rnd(h)
    return w


def write_safetensors(path, tensors):
    header, offset, blobs = {}, 0, []
    for name, t in tensors.items():
        data = t.contiguous().to(torch.float32).numpy().tobytes()
        header[name] = {"dtype": "F32", "shape": list(t.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    header["__metadata__"] = {"format": "pt"}
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)


def read_safetensors(path):
    with open(path, "rb") as f:
        n = struct.unpack("<Q", f.read(8))[0]
        header = json.loads(f.read(n))
        data = f.read()
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        b, e = info["data_offsets"]
        out[name] = torch.frombuffer(bytearray(data[b:e]), dtype=torch.float32).reshape(info["shape"])
    return out


def make(args):
    import os

    os.makedirs(args.dir, exist_ok=True)
    extra = []
    if args.words:
        with open(args.words) as f:
            extra = [w for w in f.read().split() if w]
    vocab = build_vocab(args.vocab, extra)
    cfg = {
        "architectures": ["BertModel"], "attention_probs_dropout_prob": 0.1, "classifier_dropout": None,
        "gradient_checkpointing": False, "hidden_act": "gelu", "hidden_dropout_prob": 0.1,
        "hidden_size": args.hidden, "initializer_range": 0.02, "intermediate_size": args.intermediate,
        "layer_norm_eps": 1e-12, "max_position_embeddings": 512, "model_type": "bert",
        "num_attention_heads": args.heads, "num_hidden_layers": args.layers, "pad_token_id": 0,
        "position_embedding_type": "absolute", "transformers_version": "4.8.2", "type_vocab_size": 2,
        "use_cache": True, "vocab_size": len(vocab),
    }
    with open(f"{args.dir}/config.json", "w") as f:
        json.dump(cfg, f, indent=2)
    with open(f"{args.dir}/tokenizer.json", "w") as f:
        json.dump(tokenizer_json(vocab), f, ensure_ascii=False, indent=2)
    write_safetensors(f"{args.dir}/model.safetensors", make_weights(cfg, args.seed))


# ---- an independent WordPiece tokenizer (the classic BERT reference rules) ----

def is_control(c):
    if c in "\t\n\r":
        return False
    return unicodedata.category(c) in ("Cc", "Cf", "Cs", "Co", "Cn")


WHITE_SPACE = set(range(0x09, 0x0E)) | {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}
WHITE_SPACE |= set(range(0x2000, 0x200B))


def is_whitespace(c):
    return ord(c) in WHITE_SPACE


def is_punct(c):
    return c in string.punctuation or unicodedata.category(c).startswith("P")


def is_cjk(cp):
    return any(a <= cp <= b for a, b in ((0x4E00, 0x9FFF), (0x3400, 0x4DBF), (0x20000, 0x2A6DF), (0x2A700, 0x2B73F),
                                         (0x2B740, 0x2B81F), (0x2B820, 0x2CEAF), (0xF900, 0xFAFF), (0x2F800, 0x2FA1F)))


def basic_tokens(text):
    out = []
    for c in text:
        if c == "\0" or c == "\ufffd" or is_control(c):
            continue
        out.append(" " if is_whitespace(c) else c)
    text = "".join(" " + c + " " if is_cjk(ord(c)) else c for c in out)
    text = "".join(c for c in unicodedata.normalize("NFD", text) if unicodedata.category(c) != "Mn").lower()
    words, cur = [], ""
    for c in text:
        if is_whitespace(c):
            if cur:
                words.append(cur)
            cur = ""
        elif is_punct(c):
            if cur:
                words.append(cur)
            words.append(c)
            cur = ""
        else:
            cur += c
    if cur:
        words.append(cur)
    return words


def wordpiece(word, ids):
    if len(word) > 100:
        return [ids["[UNK]"]]
    pieces, start = [], 0
    while start < len(word):
        end, found = len(word), None
        while start < end:
            sub = ("##" if start > 0 else "") + word[start:end]
            if sub in ids:
                found = ids[sub]
                break
            end -= 1
        if found is None:
            return [ids["[UNK]"]]
        pieces.append(found)
        start = end
    return pieces


def encode(text, ids):
    tokens = [t for w in basic_tokens(text) for t in wordpiece(w, ids)]
    return [ids["[CLS]"]] + tokens[:510] + [ids["[SEP]"]]


# ---- the reference forward pass ----

class Bert(torch.nn.Module):
    def __init__(self, cfg, w):
        super().__init__()
        self.cfg, self.w = cfg, w

    def ln(self, x, name):
        return torch.nn.functional.layer_norm(x, x.shape[-1:], self.w[name + ".weight"], self.w[name + ".bias"],
                                              self.cfg["layer_norm_eps"])

    def lin(self, x, name):
        return torch.nn.functional.linear(x, self.w[name + ".weight"], self.w[name + ".bias"])

    def forward(self, ids, mask):
        w, cfg = self.w, self.cfg
        b, n = ids.shape
        h = cfg["hidden_size"]
        heads = cfg["num_attention_heads"]
        d = h // heads
        x = w["embeddings.word_embeddings.weight"][ids] + w["embeddings.position_embeddings.weight"][:n][None]
        x = x + w["embeddings.token_type_embeddings.weight"][0][None, None]
        x = self.ln(x, "embeddings.LayerNorm")
        bias = (1.0 - mask[:, None, None, :].float()) * torch.finfo(torch.float32).min
        for i in range(cfg["num_hidden_layers"]):
            p = f"encoder.layer.{i}."

            def split(t):
                return t.view(b, n, heads, d).transpose(1, 2)

            q = split(self.lin(x, p + "attention.self.query"))
            k = split(self.lin(x, p + "attention.self.key"))
            v = split(self.lin(x, p + "attention.self.value"))
            att = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(d) + bias, dim=-1)
            ctx = (att @ v).transpose(1, 2).reshape(b, n, h)
            x = self.ln(self.lin(ctx, p + "attention.output.dense") + x, p + "attention.output.LayerNorm")
            y = torch.nn.functional.gelu(self.lin(x, p + "intermediate.dense"))
            x = self.ln(self.lin(y, p + "output.dense") + x, p + "output.LayerNorm")
        return x


def load(directory):
    with open(f"{directory}/config.json") as f:
        cfg = json.load(f)
    with open(f"{directory}/tokenizer.json") as f:
        ids = json.load(f)["model"]["vocab"]
    return Bert(cfg, read_safetensors(f"{directory}/model.safetensors")), ids


def embed_all(model, ids, texts):
    out = []
    with torch.no_grad():
        for s in range(0, len(texts), 32):
            batch = [encode(t, ids) for t in texts[s:s + 32]]
            n = max(len(e) for e in batch)
            tok = torch.tensor([e + [0] * (n - len(e)) for e in batch])
            mask = torch.tensor([[1] * len(e) + [0] * (n - len(e)) for e in batch])
            hidden = model(tok, mask)
            m = mask[..., None].float()
            pooled = (hidden * m).sum(1) / m.sum(1)
            out.extend((pooled / pooled.pow(2).sum(1, keepdim=True).sqrt()).tolist())
    return out


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    mk = sub.add_parser("make")
    mk.add_argument("dir")
    mk.add_argument("--layers", type=int, default=2)
    mk.add_argument("--hidden", type=int, default=32)
    mk.add_argument("--heads", type=int, default=4)
    mk.add_argument("--intermediate", type=int, default=64)
    mk.add_argument("--vocab", type=int, default=400)
    mk.add_argument("--seed", type=int, default=7)
    mk.add_argument("--words")
    for name in ("embed", "time"):
        p = sub.add_parser(name)
        p.add_argument("dir")
        p.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()
    if args.cmd == "make":
        make(args)
        return
    torch.set_num_threads(args.threads)
    model, ids = load(args.dir)
    texts = json.load(sys.stdin)
    if args.cmd == "embed":
        json.dump(embed_all(model, ids, texts), sys.stdout)
    else:
        start = time.perf_counter()
        embed_all(model, ids, texts)
        json.dump({"seconds": time.perf_counter() - start}, sys.stdout)


if __name__ == "__main__":
    main()
